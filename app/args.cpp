/*
 * Decodes a command's JSON arguments into an Args map checked against the command's declared
 * specs, and serves typed reads from that map. decode_args walks the specs in order, converts each
 * present key with convert and fills an absent flag with false; the first missing or mistyped key
 * stops the walk with a French text that uses expected_text. Every typed getter goes through at,
 * which aborts on an undeclared key, while std::get throws bad_variant_access on a wrong type.
 */
#include "app/args.hpp"

#include <cstdlib>

#include "app/texts.hpp"

namespace mlr::app {

const Args::Value& Args::at(std::string_view key) const {
    const auto it = values_.find(key);
    // Every declared key is put by decode_args, so a missing key here means the body reads a key
    // its spec never declared.
    if (it == values_.end()) std::abort();
    return it->second;
}

// Reading a stored value as another alternative, such as a flag read through unsigned_int, throws
// std::bad_variant_access.
const std::string& Args::text(std::string_view key) const { return std::get<std::string>(at(key)); }
bool Args::boolean(std::string_view key) const { return std::get<bool>(at(key)); }
std::uint64_t Args::unsigned_int(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }
const std::vector<std::string>& Args::text_list(std::string_view key) const {
    return std::get<std::vector<std::string>>(at(key));
}
const std::vector<std::uint64_t>& Args::unsigned_list(std::string_view key) const {
    return std::get<std::vector<std::uint64_t>>(at(key));
}

namespace {

// The parser keeps a number that has a fraction or an exponent as a float and
// a negative one ("-0" too) as a signed integer; a value built in code may
// hold any whole number as signed.
std::optional<std::uint64_t> as_unsigned(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A parsed 5 is unsigned, and a code-built Json(5) is signed but passes here; -1 or 1.5 gives
    // nullopt.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

std::string_view expected_text(ArgType type) {
    switch (type) {
        case ArgType::text: return "un texte";
        case ArgType::boolean:
        case ArgType::flag: return "un booléen";
        case ArgType::unsigned_int: return "un entier positif ou nul";
        case ArgType::text_list: return "une liste de textes";
        case ArgType::unsigned_list: return "une liste d'entiers positifs ou nuls";
    }
    // Reached only with a value outside the enumerators, since the switch covers each one.
    return "";
}

std::optional<Args::Value> convert(const Json& v, ArgType type) {
    switch (type) {
        case ArgType::text:
            if (v.is_string()) return Args::Value(v.get<std::string>());
            return std::nullopt;
        case ArgType::boolean:
        case ArgType::flag:
            if (v.is_boolean()) return Args::Value(v.get<bool>());
            return std::nullopt;
        case ArgType::unsigned_int:
            if (auto n = as_unsigned(v)) return Args::Value(*n);
            return std::nullopt;
        case ArgType::text_list: {
            if (!v.is_array()) return std::nullopt;
            std::vector<std::string> out;
            out.reserve(v.size());
            for (const auto& e : v) {
                // One bad element, as in ["a", null], rejects the whole list rather than being
                // skipped.
                if (!e.is_string()) return std::nullopt;
                out.push_back(e.get<std::string>());
            }
            return Args::Value(std::move(out));
        }
        case ArgType::unsigned_list: {
            if (!v.is_array()) return std::nullopt;
            std::vector<std::uint64_t> out;
            out.reserve(v.size());
            for (const auto& e : v) {
                const auto n = as_unsigned(e);
                if (!n) return std::nullopt;
                out.push_back(*n);
            }
            return Args::Value(std::move(out));
        }
    }
    return std::nullopt;
}

}  // namespace

DecodedArgs decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const Json& object) {
    // A command without arguments runs whatever it is sent.
    if (specs.empty()) return {Args{}, {}};
    // Checked only once specs exist, so a command with arguments refuses an array or a string
    // outright.
    if (!object.is_object()) return {std::nullopt, texts::arguments_unreadable(command)};
    Args args;
    for (const ArgSpec& spec : specs) {
        const auto it = object.find(std::string(spec.key));
        // Only an absent flag defaults to false; a present flag that is not a boolean is still a
        // type error below.
        if (it == object.end() && spec.type == ArgType::flag) {
            args.put(spec.key, false);
            continue;
        }
        // The walk stops at the first failure: with specs {a text, b unsigned_int} and {"b": -1},
        // the reply names a as missing and b is never checked.
        if (it == object.end()) return {std::nullopt, texts::argument_missing(command, spec.key)};
        auto value = convert(*it, spec.type);
        if (!value) return {std::nullopt, texts::argument_mistyped(command, spec.key, expected_text(spec.type))};
        args.put(spec.key, std::move(*value));
    }
    // Keys sent but not declared were never copied into args.
    return {std::move(args), Text()};
}

}  // namespace mlr::app
