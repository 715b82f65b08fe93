#include "core/fs/shared_clusters.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/checked.hpp"

namespace mlr {

namespace {

// A byte range of the medium claimed by one file. Locations start on cluster
// boundaries, so two ranges overlap exactly when they share a cluster.
struct Claim {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint32_t file = 0;
};

// The range of `len` bytes at `offset`, to the end of its last cluster: a
// cluster whose first bytes another file holds is that file's whole.
void add_claim(std::vector<Claim>& out, std::uint64_t offset, std::uint64_t len, std::uint64_t cluster,
               std::uint32_t file) {
    const std::uint64_t tail = len % cluster;
    const std::uint64_t end = saturating_add(offset, tail != 0 ? saturating_add(len, cluster - tail) : len);
    if (end > offset) out.push_back({offset, end, file});
}

// The ranges of one location, cut at its byte count.
void claims_of(const DataLocation& data, std::uint64_t cluster, std::uint32_t file, std::vector<Claim>& out) {
    if (const auto* c = std::get_if<Contiguous>(&data)) {
        add_claim(out, c->offset, c->len, cluster, file);
    } else if (const auto* r = std::get_if<Runs>(&data)) {
        std::uint64_t remaining = r->total;
        for (const Extent& e : r->extents) {
            if (remaining == 0) break;
            const std::uint64_t n = std::min(remaining, e.len);
            if (e.offset) add_claim(out, *e.offset, n, cluster, file);
            remaining -= n;
        }
    }
}

// One file's ranges sorted and merged, so that no two of them overlap: a
// file never shares clusters with itself.
void merge_own(std::vector<Claim>& claims, std::size_t from) {
    auto first = claims.begin() + static_cast<std::ptrdiff_t>(from);
    std::sort(first, claims.end(), [](const Claim& a, const Claim& b) { return a.begin < b.begin; });
    auto out = first;
    for (auto it = first; it != claims.end(); ++it) {
        if (out != first && it->begin <= std::prev(out)->end) {
            std::prev(out)->end = std::max(std::prev(out)->end, it->end);
        } else {
            *out++ = *it;
        }
    }
    claims.erase(out, claims.end());
}

// Sorts the claims by their start on the way.
bool any_overlap(std::vector<Claim>& claims) {
    std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.begin < b.begin; });
    std::uint64_t reach = 0;
    for (std::size_t i = 0; i < claims.size(); ++i) {
        if (i > 0 && claims[i].begin < reach) return true;
        reach = std::max(reach, claims[i].end);
    }
    return false;
}

// A sweep over the claim boundaries. Between two boundaries the active claims
// all overlap one another; each claim enters and leaves each of the sets below
// once, so the whole sweep is O(n log n).
class Sweep {
public:
    Sweep(std::span<const WrittenOrder> written, std::size_t files)
        : written_(written), earlier_(files, false), untold_(files, false) {}

    void enter(std::uint32_t id, const Claim& c) {
        ++active_;
        const WrittenOrder& w = written_[c.file];
        if (w) {
            ++keyed_[*w];
            if (!earlier_[c.file]) not_earlier_.insert({*w, id});
            if (!untold_[c.file]) untold_keyed_.insert({*w, id});
        } else {
            ++keyless_;
            if (!untold_[c.file]) untold_keyless_.insert(id);
        }
    }

    void leave(std::uint32_t id, const Claim& c) {
        --active_;
        const WrittenOrder& w = written_[c.file];
        if (w) {
            if (auto it = keyed_.find(*w); --it->second == 0) keyed_.erase(it);
            not_earlier_.erase({*w, id});
            untold_keyed_.erase({*w, id});
        } else {
            --keyless_;
            untold_keyless_.erase(id);
        }
    }

    // The active claims share a stretch of the medium.
    void judge(const std::vector<Claim>& claims) {
        if (active_ < 2) return;
        if (!keyed_.empty()) {
            // Everything written before the latest lost these clusters to it.
            const auto& [latest, latest_count] = *keyed_.rbegin();
            while (!not_earlier_.empty() && not_earlier_.begin()->first < latest) {
                earlier_[claims[not_earlier_.begin()->second].file] = true;
                not_earlier_.erase(not_earlier_.begin());
            }
            if (keyless_ == 0) {
                // Several written "last" at once: none can be told apart.
                if (latest_count < 2) return;
                auto it = untold_keyed_.lower_bound({latest, 0});
                for (auto i = it; i != untold_keyed_.end(); ++i) untold_[claims[i->second].file] = true;
                untold_keyed_.erase(it, untold_keyed_.end());
                return;
            }
        }
        // A claim of unknown age beside any other: neither can be told.
        for (const auto& [key, id] : untold_keyed_) untold_[claims[id].file] = true;
        for (std::uint32_t id : untold_keyless_) untold_[claims[id].file] = true;
        untold_keyed_.clear();
        untold_keyless_.clear();
    }

    bool earlier(std::size_t file) const { return earlier_[file]; }
    bool untold(std::size_t file) const { return untold_[file]; }

private:
    std::span<const WrittenOrder> written_;
    std::vector<bool> earlier_;  // per file: a later file took some of its clusters
    std::vector<bool> untold_;   // per file: shares clusters with one of untellable age
    std::map<std::uint64_t, std::size_t> keyed_;  // active claims per written order
    std::size_t keyless_ = 0;
    std::size_t active_ = 0;
    std::set<std::pair<std::uint64_t, std::uint32_t>> not_earlier_;   // active, file not yet judged earlier
    std::set<std::pair<std::uint64_t, std::uint32_t>> untold_keyed_;  // active, file not yet judged untold
    std::set<std::uint32_t> untold_keyless_;
};

// The stretches claimed by files written after those judged so far, merged.
// Files are judged from the latest down, so each one meets only later files.
class LaterClaims {
public:
    void add(const Claim& c) {
        std::uint64_t begin = c.begin, end = c.end;
        auto it = stretches_.upper_bound(begin);
        if (it != stretches_.begin() && std::prev(it)->second >= begin) --it;
        while (it != stretches_.end() && it->first <= end) {
            begin = std::min(begin, it->first);
            end = std::max(end, it->second);
            it = stretches_.erase(it);
        }
        stretches_.emplace(begin, end);
    }

    // Every byte of the claims lies in a later file's stretch.
    bool cover(std::span<const Claim> claims) const {
        for (const Claim& c : claims) {
            auto it = stretches_.upper_bound(c.begin);
            if (it == stretches_.begin()) return false;
            if (std::prev(it)->second < c.end) return false;  // stretches are merged: one must hold it all
        }
        return !claims.empty();
    }

private:
    std::map<std::uint64_t, std::uint64_t> stretches_;  // begin → end, disjoint and not touching
};

// Files that lost some clusters to later ones and all of them: nothing of
// their own is left there.
std::vector<bool> wholly_taken(std::span<const WrittenOrder> written, const std::vector<Claim>& claims,
                               const Sweep& sweep) {
    std::vector<bool> taken(written.size(), false);
    std::vector<Claim> by_file(claims.begin(), claims.end());
    std::sort(by_file.begin(), by_file.end(), [&](const Claim& a, const Claim& b) {
        const std::uint64_t wa = *written[a.file], wb = *written[b.file];
        return wa != wb ? wa > wb : a.file < b.file;
    });
    LaterClaims later;
    for (std::size_t i = 0; i < by_file.size();) {
        // One written order at a time: judged against the later ones only, then added.
        const std::uint64_t order = *written[by_file[i].file];
        std::size_t group_end = i;
        while (group_end < by_file.size() && *written[by_file[group_end].file] == order) ++group_end;
        for (std::size_t f = i; f < group_end;) {
            std::size_t g = f;
            while (g < group_end && by_file[g].file == by_file[f].file) ++g;
            const std::uint32_t file = by_file[f].file;
            if (sweep.earlier(file)) taken[file] = later.cover(std::span(by_file).subspan(f, g - f));
            f = g;
        }
        for (; i < group_end; ++i) later.add(by_file[i]);
    }
    return taken;
}

}  // namespace

void judge_shared_clusters(std::span<DeletedFile> files, std::span<const WrittenOrder> written,
                           std::uint64_t cluster_size, std::span<const UnlistedWriter> unlisted) {
    const std::uint64_t cluster = std::max<std::uint64_t>(cluster_size, 1);
    // Finds first, then the unlisted writers: one order per claimant.
    const std::size_t listed = std::min(files.size(), written.size());
    if (listed + unlisted.size() > UINT32_MAX) return;
    std::vector<WrittenOrder> order(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(listed));
    for (const UnlistedWriter& u : unlisted) order.push_back(u.written);
    std::vector<Claim> claims;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i < listed && files[i].origin == Origin::Recycle) continue;  // still a live file: the bitmap speaks for it
        const std::size_t from = claims.size();
        claims_of(i < listed ? files[i].data : unlisted[i - listed].data, cluster, static_cast<std::uint32_t>(i), claims);
        merge_own(claims, from);
    }
    if (claims.size() < 2 || claims.size() > UINT32_MAX / 2 || !any_overlap(claims)) return;

    // Boundaries in order; at one position, claims leave before others enter
    // (ranges are half-open).
    struct Event {
        std::uint64_t at;
        bool enters;
        std::uint32_t id;
    };
    std::vector<Event> events;
    events.reserve(2 * claims.size());
    for (std::uint32_t id = 0; id < claims.size(); ++id) {
        events.push_back({claims[id].begin, true, id});
        events.push_back({claims[id].end, false, id});
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : a.enters < b.enters; });
    Sweep sweep(order, order.size());
    for (std::size_t i = 0; i < events.size();) {
        const std::uint64_t at = events[i].at;
        for (; i < events.size() && events[i].at == at; ++i) {
            const Claim& c = claims[events[i].id];
            if (events[i].enters) sweep.enter(events[i].id, c);
            else sweep.leave(events[i].id, c);
        }
        sweep.judge(claims);
    }
    std::erase_if(claims, [&](const Claim& c) { return !order[c.file]; });
    const std::vector<bool> taken = wholly_taken(order, claims, sweep);
    for (std::size_t f = 0; f < listed; ++f) {
        Health& h = files[f].health;
        const bool lost = h == Health::Overwritten || h == Health::FullyOverwritten;
        if (taken[f]) h = Health::FullyOverwritten;
        else if (sweep.earlier(f) && h != Health::FullyOverwritten) h = Health::Overwritten;
        else if (sweep.untold(f) && !lost) h = Health::Unknown;
    }
}

void judge_shared_clusters(std::span<DeletedFile> files, std::uint64_t cluster_size) {
    const std::vector<WrittenOrder> untold(files.size());
    judge_shared_clusters(files, untold, cluster_size);
}

}  // namespace mlr
