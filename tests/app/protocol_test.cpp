// The protocol table against what the native side really sends and
// registers: each event's payload keys in the order its writer writes them,
// and each method's commands and event.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/events.hpp"
#include "app/ops/backup_rows.hpp"
#include "app/ops/scan_rows.hpp"
#include "app/ops/sort_rows.hpp"
#include "app/ops/undelete_rows.hpp"
#include "app/protocol.hpp"
#include "app/show_again.hpp"

namespace mlr::app {
namespace {

// Lists the payload's keys in the order items() yields them, so the comparison in the test checks
// order as well as which keys appear.
std::vector<std::string> keys_of(const Json& payload) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    return keys;
}

// Copies the keys of the event's row in event_table(). An event with no row records a non-fatal
// failure and returns an empty list, so the caller's comparison still runs.
std::vector<std::string> table_keys(std::string_view event) {
    for (const EventSpec& e : event_table())
        if (e.name == event) return {e.keys.begin(), e.keys.end()};
    ADD_FAILURE() << "no row for " << event;
    return {};
}

// Each writer gets empty or false inputs, since only the names of the keys it writes are compared,
// not their values.
TEST(Protocol, EveryPayloadWriterWritesTheKeysOfItsEventsRow) {
    const std::pair<std::string_view, Json> sent[] = {
        {event::progress, ProgressPayload{}.to_json()},
        {event::recover_done, RecoverDonePayload{}.to_json()},
        {event::scan_done, Json::parse(ops::scan_done_payload({}, false))},
        {event::undelete_done, Json::parse(ops::undelete_done_payload({}))},
        {event::sort_done, Json::parse(ops::sort_done_payload({}, false))},
        {event::backup_done, Json::parse(ops::backup_done_payload({}))},
        {event::display_restarted, display_restarted_payload(false)},
    };
    // Each writer must produce exactly its row's keys, in the same order.
    for (const auto& [event, payload] : sent) EXPECT_EQ(keys_of(payload), table_keys(event)) << event;
    // Checks the reverse direction: any row that lists keys must have a writer in sent. Rows with
    // no keys pass without one.
    for (const EventSpec& e : event_table()) {
        const bool written_above = std::any_of(std::begin(sent), std::end(sent), [&](const auto& s) { return s.first == e.name; });
        EXPECT_TRUE(written_above || e.keys.empty()) << e.name << " has keys that no writer above checks";
    }
}

// protocol_json turns the registered command table into a document with "methods", "commands" and
// "events" maps, and this test reads those maps back.
TEST(Protocol, TheGeneratedTableNamesRegisteredCommandsWithTheirArguments) {
    const Json p = protocol_json(build_command_table());
    // Every method starts with its source as the first argument and ends with its event.
    ASSERT_EQ(p["methods"].size(), 4u);
    // For each method, its start command must run on the worker with a text first argument, its
    // done event must be in "events", and its recover command must take outDir first.
    for (const auto& [name, m] : p["methods"].items()) {
        const Json& start = p["commands"][m["start"].get<std::string>()];
        EXPECT_EQ(start["runs"], "worker") << name;
        EXPECT_EQ(start["args"][0]["type"], "text") << name;
        EXPECT_TRUE(p["events"].contains(m["done"].get<std::string>())) << name;
        EXPECT_EQ(p["commands"][m["recover"].get<std::string>()]["args"][0]["key"], "outDir") << name;
    }
    // Expected argument lists are compared whole, so the order, types and required flags must all
    // match. Only acceptRisk is optional.
    const struct {
        const char* command;
        Json args;
        const char* runs;
    } rows[] = {
        {"recover",
         Json::parse(R"([{"key":"outDir","type":"text","required":true},{"key":"selection","type":"unsigned_list","required":true},)"
                     R"({"key":"dedupe","type":"boolean","required":true},{"key":"acceptRisk","type":"boolean","required":false}])"),
         "worker"},
        {"preview",
         Json::parse(R"([{"key":"index","type":"unsigned","required":true},{"key":"mode","type":"text","required":true}])"),
         "preview"},
        {"devices", Json::array(), "task"},
        {"pick_image_file", Json::array(), "answer_later"},
        {"cancel", Json::array(), "inline"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(p["commands"][r.command]["args"], r.args) << r.command;
        EXPECT_EQ(p["commands"][r.command]["runs"], r.runs) << r.command;
    }
    // There is one command entry per registered name, so the generated table neither drops nor
    // adds commands.
    EXPECT_EQ(p["commands"].size(), build_command_table().names().size());
    // log and operation-error are expected to have no entry in the generated events map.
    EXPECT_TRUE(p["events"]["log"].is_null());
    EXPECT_TRUE(p["events"]["operation-error"].is_null());
}

}  // namespace
}  // namespace mlr::app
