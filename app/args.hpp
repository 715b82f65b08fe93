#pragma once
// The arguments of one command call, decoded by key and type before the body
// runs: keys in the order the command declares them, the first missing or
// mistyped key rejecting the call; keys not declared are ignored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/json.hpp"
#include "app/texts.hpp"

namespace mlr::app {

enum class ArgType {
    text,           // a JSON string
    boolean,        // true or false
    flag,           // true or false; an absent key is false
    unsigned_int,   // a JSON integer from 0 to 2^64-1, no fraction, no exponent
    text_list,      // an array of strings (a null element is a type error)
    unsigned_list,  // an array of such integers
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

class Args {
public:
    using Value = std::variant<std::string, bool, std::uint64_t, std::vector<std::string>, std::vector<std::uint64_t>>;

    // Reading a key the command did not declare, or as another type, is a
    // wiring fault and ends the process.
    const std::string& text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint64_t unsigned_int(std::string_view key) const;
    const std::vector<std::string>& text_list(std::string_view key) const;
    const std::vector<std::uint64_t>& unsigned_list(std::string_view key) const;

    void put(std::string_view key, Value value) { values_.insert_or_assign(std::string(key), std::move(value)); }

private:
    const Value& at(std::string_view key) const;
    std::map<std::string, Value, std::less<>> values_;
};

// The decoded arguments, or the French rejection text naming the command and
// the first failing key.
struct DecodedArgs {
    std::optional<Args> args;
    Text error;
};
DecodedArgs decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const Json& object);

}  // namespace mlr::app
