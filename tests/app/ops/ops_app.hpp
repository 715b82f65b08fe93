#pragma once
// TestApp whose media can be damaged or watched: every source it opens is a
// real file (or device) behind a medium that can stop giving data, fail to
// position, or call back on each read (to press "cancel", or to hold a worker
// still while a test looks).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "core/source.hpp"
#include "support/temp_dir.hpp"
#include "tests/app/support/test_app.hpp"

namespace mlr::app::testing {

// What the media opened from now on do besides reading the file.
struct MediumScript {
    std::uint64_t dry_from = UINT64_MAX;   // reads give nothing at or past this offset
    std::uint64_t fail_from = UINT64_MAX;  // reads at or past this offset fail to position
    std::function<void(std::uint64_t offset)> on_read;  // called before each read
};

class ScriptedMedium final : public ReadAt {
public:
    ScriptedMedium(Source source, MediumScript script) : source_(std::move(source)), script_(std::move(script)) {}
    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (script_.on_read) script_.on_read(offset);
        if (offset >= script_.fail_from) return Error{ErrorKind::Other, "positionnement impossible", 22};
        if (offset >= script_.dry_from) return std::uint64_t{0};
        const std::uint64_t room = script_.dry_from - offset;
        if (buf.size() > room) buf = buf.first(static_cast<std::size_t>(room));
        return source_.read_at(offset, buf);
    }
    std::uint64_t size() const override { return source_.size(); }
    std::uint32_t sector_size() const override { return source_.sector_size(); }
    int file_descriptor() const override { return source_.file_descriptor(); }

private:
    Source source_;
    MediumScript script_;
};

class ScriptedMedia final : public SourceOpener {
public:
    Result<std::unique_ptr<ReadAt>> open(const std::string& path) override {
        MediumScript script;
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(path);
            script = script_;
        }
        auto source = Source::open(path);
        if (!source) return source.error();
        return std::unique_ptr<ReadAt>(std::make_unique<ScriptedMedium>(std::move(source).value(), script));
    }
    void script(MediumScript s) {
        std::lock_guard lock(mutex_);
        script_ = std::move(s);
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    MediumScript script_;
    std::vector<std::string> opened_;
};

// Built before TestApp and gone after it: the workers that TestApp joins on
// its way out read from these media.
struct HeldMedia {
    ScriptedMedia media;
};

class OpsApp : public HeldMedia, public TestApp {
public:
    OpsApp() : TestApp(build_command_table(), nullptr, &media) {}

    // Starts a long operation, waits for its worker to end, and gives the
    // payload of its completion event (null when it sent none).
    Json run(std::string_view command, const Json& args, std::string_view done_event) {
        const std::size_t before = events.named(done_event).size();
        EXPECT_TRUE(result(command, args).is_null()) << command;
        workers.join_all();
        const auto sent = events.named(done_event);
        if (sent.size() != before + 1) {
            ADD_FAILURE() << command << " sent no " << done_event;
            return Json();
        }
        return sent.back().json();
    }
    // The names of the events sent since `from`, in order.
    std::vector<std::string> event_names(std::size_t from = 0) const {
        std::vector<std::string> names;
        const auto all = events.events();
        for (std::size_t i = from; i < all.size(); ++i) names.push_back(all[i].name);
        return names;
    }
};

// The "log" lines sent since the event `from`, whole.
inline std::vector<std::string> log_texts(const OpsApp& ops, std::size_t from = 0) {
    std::vector<std::string> lines;
    const auto all = ops.events.events();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].name == "log") lines.push_back(all[i].json().get<std::string>());
    return lines;
}

// The "log" lines sent since the event `from`, each from its level on
// ("[info] …"), without the time.
inline std::vector<std::string> log_messages(const OpsApp& ops, std::size_t from = 0) {
    std::vector<std::string> lines;
    const auto all = ops.events.events();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].name == "log") {
            const std::string line = all[i].json().get<std::string>();
            lines.push_back(line.substr(line.find("] [") + 2));
        }
    return lines;
}

using TempDir = mlr::test::TempDir;

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// True once a recovery has put anything into `out` (a folder, a temporary
// file): its reads from then on are the copy's, not those that first tell
// the medium from another behind the same path.
inline bool copying_into(const std::filesystem::path& out) {
    std::error_code ec;
    return !std::filesystem::is_empty(out, ec) && !ec;
}

// Every regular file under `root`, relative to it, sorted.
inline std::vector<std::string> files_under(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace mlr::app::testing
