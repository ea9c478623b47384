#include "tools/encoder/encoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>

#include "patch/secret_memory.h"
#include "tools/encoder/internal/far_index.h"
#include "tools/encoder/internal/match_finder.h"
#include "tools/encoder/internal/parallel.h"
#include "tools/encoder/planner.h"
#include "tools/encoder/suffix_index.h"
#include "tools/encoder/writer.h"

namespace updzolt::encoder {
namespace {

// Block sizes tried first, one round of trials on eight threads; then up to
// seven sizes between the best one's neighbours, beside the full plan of
// the best one, a second round.
constexpr int coarse_sizes[] = {8, 11, 16, 23, 32, 64, 128, 256};
constexpr int refine_trials = 7;

// Up to refine_trials sizes strictly between low and high, other than
// best: all of them when they are few, else spread evenly by ratio.
std::vector<int> sizes_between(int low, int high, int best) {
    std::vector<int> all;
    for (int size = low + 1; size < high; ++size)
        if (size != best) all.push_back(size);
    if (static_cast<int>(all.size()) <= refine_trials) return all;
    std::vector<int> spread;
    for (int k = 1; k <= refine_trials + 1; ++k) {
        const double ratio = static_cast<double>(k) / (refine_trials + 2);
        const int size =
            static_cast<int>(std::lround(low * std::pow(static_cast<double>(high) / low, ratio)));
        if (size > low && size < high && size != best && (spread.empty() || spread.back() != size))
            spread.push_back(size);
    }
    if (static_cast<int>(spread.size()) > refine_trials) spread.resize(refine_trials);
    return spread;
}

struct trial {
    int block_size;
    uint64_t bits;  // UINT64_MAX: given up, it cannot be the cheapest
};

void report(const encode_options& options, double fraction, std::string_view phase) {
    if (options.progress) options.progress(fraction, phase);
}

// Progress over a stretch [from, to] of the work, moved as parallel tasks
// finish; only the calling thread reports, so the callback never runs on
// another thread, and the values it sees only rise.
class task_progress {
  public:
    task_progress(const encode_options& options, double from, double to, std::size_t tasks,
                  std::string_view phase)
        : options_(options),
          from_(from),
          to_(to),
          tasks_(std::max<std::size_t>(tasks, 1)),
          phase_(phase) {}
    void task_done() {
        const std::size_t done = ++done_;
        if (std::this_thread::get_id() == caller_)
            report(options_,
                   from_ + (to_ - from_) * static_cast<double>(done) / static_cast<double>(tasks_),
                   phase_);
    }

  private:
    const encode_options& options_;
    double from_, to_;
    std::size_t tasks_;
    std::string_view phase_;
    std::atomic<std::size_t> done_{0};
    std::thread::id caller_ = std::this_thread::get_id();
};

// Lowers the bound to `bits` unless it is lower already.
void lower_bound_to(std::atomic<uint64_t>& bound, uint64_t bits) {
    uint64_t now = bound.load();
    while (bits < now && !bound.compare_exchange_weak(now, bits)) {
    }
}

// A block shorter than the filter's 8-byte strings would be searched for in
// OLD wherever no diagonal serves it: the filter of strings of its length
// spares most of those searches.
void prepare_index_for(suffix_index* index, std::span<const int> sizes, int threads) {
    if (index != nullptr) index->add_short_filter(sizes, threads);
}

// Costs of the given block sizes, computed in parallel, each with the
// checkpoints of its search (kept[i] for sizes[i]). A trial gives up once it
// is dearer than a finished one (or than `bound` as given): it could not be
// chosen, so the choice is the same whichever trials finish first.
std::vector<trial> try_sizes(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                             std::span<const alignment> alignments, const suffix_index* index,
                             std::span<const int> sizes, const planner_options& base, int threads,
                             std::atomic<uint64_t>& bound, task_progress& progress,
                             std::vector<plan_checkpoints>& kept) {
    std::vector<trial> trials(sizes.size());
    kept.resize(sizes.size());
    parallel_for(sizes.size(), threads, [&](std::size_t i) {
        planner_options options = base;
        options.give_up_above = &bound;
        const plan_cost c =
            plan_cost_for(old_data, new_data, alignments, sizes[i], options, index, &kept[i]);
        trials[i] = {sizes[i], c.given_up ? UINT64_MAX : c.total_bits()};
        if (!c.given_up) lower_bound_to(bound, c.total_bits());
        progress.task_done();
    });
    return trials;
}

// Smallest cost first, the smaller block size on equal costs; its index.
std::size_t cheapest_at(std::span<const trial> trials) {
    return std::min_element(trials.begin(), trials.end(),
                            [](const trial& a, const trial& b) {
                                return a.bits != b.bits ? a.bits < b.bits
                                                        : a.block_size < b.block_size;
                            }) -
           trials.begin();
}

trial cheapest(std::span<const trial> trials) {
    return trials[cheapest_at(trials)];
}

// The plan of the block size giving the smallest file: a first round of
// sizes, a second one between the best one's neighbours, then the plan of
// the cheapest, rebuilt from the checkpoints of its trial.
block_plan plan_best_block_size(std::span<const uint8_t> old_data,
                                std::span<const uint8_t> new_data,
                                std::span<const alignment> alignments, suffix_index* index,
                                const planner_options& base, int threads,
                                const encode_options& options) {
    const std::span<const int> coarse(coarse_sizes);
    std::atomic<uint64_t> bound{UINT64_MAX};
    std::vector<plan_checkpoints> kept;
    task_progress first_round(options, 0.35, 0.65, coarse.size(), "trying block sizes");
    std::vector<trial> trials = try_sizes(old_data, new_data, alignments, index, coarse, base,
                                          threads, bound, first_round, kept);
    const int first_best = cheapest(trials).block_size;
    const auto at = std::find(coarse.begin(), coarse.end(), first_best);
    const int low = at == coarse.begin() ? first_best / 2 - 1 : *(at - 1);
    const int high = at + 1 == coarse.end() ? first_best : *(at + 1);
    const std::vector<int> refine = sizes_between(low, high, first_best);
    prepare_index_for(index, refine, threads);
    std::vector<plan_checkpoints> kept_more;
    task_progress second_round(options, 0.65, 0.8, refine.size(), "trying block sizes");
    const std::vector<trial> more = try_sizes(old_data, new_data, alignments, index, refine, base,
                                              threads, bound, second_round, kept_more);
    trials.insert(trials.end(), more.begin(), more.end());
    for (auto& k : kept_more) kept.push_back(std::move(k));
    // The plan is searched again without it, to the same end, in less memory.
    if (index != nullptr) index->drop_short_filter();
    report(options, 0.8, "planning blocks");
    return plan_from_checkpoints(kept[cheapest_at(trials)], threads);
}

// The plan of the block size whose file is smallest by options.measure: the
// first-round sizes, then the sizes between the best one's neighbours, each
// planned and written in full, since what the measure makes of a file shows
// only on the file itself.
block_plan plan_by_measure(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                           std::span<const alignment> alignments, suffix_index* index,
                           const file_fields& fields, int threads, const encode_options& options) {
    auto measure_sizes = [&](const std::vector<int>& sizes, task_progress& progress) {
        std::vector<trial> trials(sizes.size());
        parallel_for(sizes.size(), threads, [&](std::size_t i) {
            const block_plan plan =
                plan_blocks(old_data, new_data, alignments, sizes[i], {}, index);
            const write_result written = write_difference_file(old_data, new_data, plan, fields);
            trials[i] = {sizes[i], written ? options.measure(*written) : UINT64_MAX};
            progress.task_done();
        });
        return trials;
    };
    const std::vector<int> coarse(std::begin(coarse_sizes), std::end(coarse_sizes));
    task_progress first_round(options, 0.35, 0.7, coarse.size(), "trying block sizes");
    std::vector<trial> trials = measure_sizes(coarse, first_round);
    const int first_best = cheapest(trials).block_size;
    const auto at = std::find(coarse.begin(), coarse.end(), first_best);
    const int low = at == coarse.begin() ? first_best / 2 - 1 : *(at - 1);
    const int high = at + 1 == coarse.end() ? first_best : *(at + 1);
    task_progress second_round(options, 0.7, 0.85, 1, "trying block sizes");
    const std::vector<int> refine = sizes_between(low, high, first_best);
    prepare_index_for(index, refine, threads);
    const std::vector<trial> more = measure_sizes(refine, second_round);
    trials.insert(trials.end(), more.begin(), more.end());
    return plan_blocks(old_data, new_data, alignments, cheapest(trials).block_size, {}, index,
                       threads);
}

// The search structures of OLD: a suffix array of what op_seek_copy can
// reach (and a block beyond, where the last reachable block ends), and a
// sparse index of the rest, which only diagonals entered earlier reach.
struct old_indexes {
    std::optional<suffix_index> seekable;
    std::optional<far_index> far;
};

void build_indexes(std::span<const uint8_t> old_data, uint64_t seek_limit, int threads,
                   old_indexes& out) {
    const std::size_t window = static_cast<std::size_t>(
        std::min<uint64_t>(old_data.size(), seek_limit + 1 + max_block_size));
    // The suffix array on all but one thread, the sparse index beside it.
    parallel_for(2, threads, [&](std::size_t task) {
        if (task == 0) {
            out.seekable.emplace(old_data.first(window), std::max(threads - 1, 1));
        } else if (window < old_data.size()) {
            out.far.emplace(old_data, static_cast<uint32_t>(window));
        }
    });
}

}  // namespace

encode_result encode_difference(std::span<const uint8_t> old_data,
                                std::span<const uint8_t> new_data, const encode_options& options) {
    if (options.block_size < 0 || options.block_size > max_block_size)
        return base::error{"the block size must be 1 to 256"};
    file_fields fields{options.text1,    options.text2,       options.text3,      options.text4,
                       options.password, options.access_time, options.modify_time};
    const wiped_on_exit forget_password(fields.password);
    if (const auto fit = check_fields(fields); !fit) return fit.failure();
    if (old_data.size() > static_cast<std::size_t>(INT32_MAX))
        return base::error{"OLD is larger than 2 GB"};
    if (new_data.size() > static_cast<std::size_t>(UINT32_MAX))
        return base::error{"NEW is larger than 4 GB"};
    const int threads = thread_count(options.threads, default_thread_limit);

    report(options, 0.0, "indexing OLD");
    old_indexes indexes;
    std::vector<alignment> alignments;
    if (!old_data.empty() && !new_data.empty()) {
        build_indexes(old_data, max_seek_offset, threads, indexes);
        report(options, 0.1, "matching NEW against OLD");
        alignments = find_alignments(old_data, new_data, *indexes.seekable, threads, {},
                                     indexes.far ? &*indexes.far : nullptr);
    }
    indexes.far.reset();
    suffix_index* lookup = indexes.seekable ? &*indexes.seekable : nullptr;
    prepare_index_for(lookup, std::span(&options.block_size, 1), threads);
    report(options, 0.35, "planning blocks");
    const block_plan plan =
        options.block_size != 0
            ? plan_blocks(old_data, new_data, alignments, options.block_size, {}, lookup, threads)
        : options.measure
            ? plan_by_measure(old_data, new_data, alignments, lookup, fields, threads, options)
            : plan_best_block_size(old_data, new_data, alignments, lookup, {}, threads, options);
    report(options, 0.85, "writing");
    indexes.seekable.reset();
    std::vector<alignment>().swap(alignments);
    write_result written = write_difference_file(old_data, new_data, plan, fields);
    if (!written) return written.failure();
    report(options, 0.9, "checking the difference file");
    if (const auto proved = verify_difference_file(*written, old_data, new_data, options.password);
        !proved)
        return base::error{"internal error: the difference file does not rebuild NEW (" +
                           proved.failure().message + ")"};
    report(options, 1.0, "done");
    return encoded_difference{std::move(*written), plan.block_size};
}

uint64_t size_without_seek_limit(std::span<const uint8_t> old_data,
                                 std::span<const uint8_t> new_data, const encode_options& options) {
    const int threads = thread_count(options.threads, default_thread_limit);
    planner_options unlimited;
    unlimited.seek_limit = UINT32_MAX;
    std::optional<suffix_index> index;
    std::vector<alignment> alignments;
    if (!old_data.empty() && !new_data.empty()) {
        index.emplace(old_data, threads);
        alignments = find_alignments(old_data, new_data, *index, threads);
    }
    suffix_index* lookup = index ? &*index : nullptr;
    prepare_index_for(lookup, std::span(&options.block_size, 1), threads);
    const block_plan plan = options.block_size != 0
                                ? plan_blocks(old_data, new_data, alignments, options.block_size,
                                              unlimited, lookup, threads)
                                : plan_best_block_size(old_data, new_data, alignments, lookup,
                                                       unlimited, threads, options);
    const uint64_t texts =
        options.text1.size() + options.text2.size() + options.text3.size() + options.text4.size();
    return header_size + texts + std::max<uint64_t>(1, (plan.cost.bitmap_bits + 7) / 8) +
           plan.cost.literal_bytes;
}

bool passes_seek_window(uint64_t old_size, uint64_t new_size) {
    return old_size > static_cast<uint64_t>(max_seek_offset) + 1 ||
           new_size > static_cast<uint64_t>(max_seek_offset) + 1;
}

double share_of_new_percent(uint64_t new_size, uint64_t file_size) {
    if (new_size == 0) return 0.0;
    // Two decimals, as the text shows them.
    const double percent = 100.0 * static_cast<double>(file_size) / static_cast<double>(new_size);
    return std::round(percent * 100.0) / 100.0;
}

std::string share_of_new(uint64_t new_size, uint64_t file_size) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f%% of NEW", share_of_new_percent(new_size, file_size));
    return text;
}

std::string seek_window_warning(uint64_t new_size, uint64_t file_size) {
    return "OLD or NEW is larger than 16 MiB: op_seek_copy reaches only OLD's first "
           "16,777,215 bytes, and past them OLD is read only onward, so what moved back "
           "against OLD there is stored as literals; the difference file is " +
           share_of_new(new_size, file_size);
}

}  // namespace updzolt::encoder
