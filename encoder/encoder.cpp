#include "encoder/encoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "encoder/internal/far_index.h"
#include "encoder/internal/match_finder.h"
#include "encoder/parallel.h"
#include "encoder/planner.h"
#include "encoder/suffix_index.h"
#include "encoder/writer.h"
#include "patch/secret_memory.h"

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
    uint64_t price;  // UINT64_MAX: given up, it cannot be the cheapest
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
                             std::span<const internal::alignment> alignments,
                             const suffix_index* index, std::span<const int> sizes,
                             const planner_options& base, int threads, std::atomic<uint64_t>& bound,
                             task_progress& progress, std::vector<plan_checkpoints>& kept) {
    std::vector<trial> trials(sizes.size());
    kept.resize(sizes.size());
    parallel_for(sizes.size(), threads, [&](std::size_t i) {
        planner_options options = base;
        options.give_up_above = &bound;
        const plan_cost c =
            plan_cost_for(old_data, new_data, alignments, sizes[i], options, index, &kept[i]);
        trials[i] = {sizes[i], c.given_up ? UINT64_MAX : c.price};
        if (!c.given_up) lower_bound_to(bound, c.price);
        progress.task_done();
    });
    return trials;
}

// Smallest cost first, the smaller block size on equal costs; its index.
std::size_t cheapest_at(std::span<const trial> trials) {
    return std::min_element(trials.begin(), trials.end(),
                            [](const trial& a, const trial& b) {
                                return a.price != b.price ? a.price < b.price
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
                                std::span<const internal::alignment> alignments,
                                suffix_index* index, const planner_options& base, int threads,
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

// The search structures of OLD: a suffix array of what op_seek_copy can
// reach (and a block beyond, where the last reachable block ends), and a
// sparse index of the rest, which only diagonals entered earlier reach.
struct old_indexes {
    std::optional<suffix_index> seekable;
    std::optional<internal::far_index> far;
};

void build_indexes(std::span<const uint8_t> old_data, uint64_t seek_limit, int threads,
                   old_indexes& out) {
    const std::size_t window = static_cast<std::size_t>(
        std::min<uint64_t>(old_data.size(), seek_limit + 1 + patch::max_block_size));
    // The suffix array on all but one thread, the sparse index beside it.
    parallel_for(2, threads, [&](std::size_t task) {
        if (task == 0) {
            out.seekable.emplace(old_data.first(window), std::max(threads - 1, 1));
        } else if (window < old_data.size()) {
            out.far.emplace(old_data, static_cast<uint32_t>(window));
        }
    });
}

// With an estimate, the block sizes whose estimated files are within
// 1 / finalist_margin (2%) of the smallest one, at most measured_finalists
// of them, are measured: estimates closer than that may rank files
// otherwise than the measure does.
constexpr std::size_t measured_finalists = 3;
constexpr uint64_t finalist_margin = 50;

// What a plan of this block size holds: an operation a block, and room for
// its seek offsets and the search of the segment it is rebuilt from.
uint64_t plan_memory(uint64_t new_size, int block_size) {
    return block_count_for(new_size, block_size) + (uint64_t{1} << 20);
}

// The length of the file that write_difference_file makes of a plan of this cost.
uint64_t file_length(const plan_cost& cost, const file_fields& fields) {
    const uint64_t texts =
        fields.text1.size() + fields.text2.size() + fields.text3.size() + fields.text4.size();
    return patch::header_size + texts + std::max<uint64_t>(1, (cost.bitmap_bits + 7) / 8) +
           cost.literal_bytes;
}

// A plan with the size of its file by a measure; UINT64_MAX when the file
// could not be written.
struct sized_plan {
    block_plan plan;
    uint64_t size = UINT64_MAX;
    std::size_t prices = 0;  // 0: planned by options.prices, k: by other_prices[k - 1]
};

// Smaller first, then the smaller block size, then the earlier prices: an
// order that does not depend on which trial finished first.
bool smaller(const sized_plan& a, const sized_plan& b) {
    if (a.size != b.size) return a.size < b.size;
    if (a.plan.block_size != b.plan.block_size) return a.plan.block_size < b.plan.block_size;
    return a.prices < b.prices;
}

// The best `keep` of the plans offered, smallest file first, the smaller
// block size on equal sizes: the same whatever the order of the offers.
class best_plans {
  public:
    explicit best_plans(std::size_t keep) : keep_(keep) {}
    void offer(sized_plan offered) {
        std::lock_guard lock(mutex_);
        plans_.insert(std::upper_bound(plans_.begin(), plans_.end(), offered, smaller),
                      std::move(offered));
        if (plans_.size() > keep_) plans_.pop_back();
    }
    int best_block_size() const { return plans_.front().plan.block_size; }
    std::vector<sized_plan>& plans() { return plans_; }

  private:
    std::size_t keep_;
    std::mutex mutex_;
    std::vector<sized_plan> plans_;
};

// The sizes between the first-round best one's neighbours; below the
// smallest first-round size, down to 2: code of byte-sized instructions
// (WebAssembly, minified scripts) compresses best in blocks of 2 or 3.
std::vector<int> refine_sizes(int first_best) {
    const std::span<const int> coarse(coarse_sizes);
    const auto at = std::find(coarse.begin(), coarse.end(), first_best);
    const int low = at == coarse.begin() ? 1 : *(at - 1);
    const int high = at + 1 == coarse.end() ? first_best : *(at + 1);
    return sizes_between(low, high, first_best);
}

// The choice of the block size whose file is smallest by options.measure.
// Every size of the range is planned and its file written, since what a
// measure makes of a file shows only on the file itself. With an estimate,
// the range is ranked by the estimate and only the best few files are
// measured; the indexes of OLD are dropped before that, as the plans of
// those few are kept.
class measured_choice {
  public:
    measured_choice(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                    const file_fields& fields, int threads, const encode_options& options)
        : old_(old_data), new_(new_data), fields_(fields), threads_(threads), options_(options) {}

    encode_result run(old_indexes& indexes, std::vector<internal::alignment>& alignments) {
        const bool estimated = static_cast<bool>(options_.estimate);
        const file_measure& ranking = estimated ? options_.estimate : options_.measure;
        suffix_index* index = indexes.seekable ? &*indexes.seekable : nullptr;
        best_plans best(estimated ? measured_finalists : 1);
        const std::vector<int> coarse(std::begin(coarse_sizes), std::end(coarse_sizes));
        task_progress first_round(options_, 0.35, 0.6, coarse.size(), "trying block sizes");
        rank_sizes(coarse, alignments, index, ranking, best, first_round);
        const std::vector<int> refine = refine_sizes(best.best_block_size());
        prepare_index_for(index, refine, threads_);
        task_progress second_round(options_, 0.6, 0.7, refine.size(), "trying block sizes");
        rank_sizes(refine, alignments, index, ranking, best, second_round);
        std::vector<sized_plan>& finalists = best.plans();
        const uint64_t smallest = finalists.front().size;
        const uint64_t close = smallest >= UINT64_MAX - smallest / finalist_margin
                                   ? UINT64_MAX
                                   : smallest + smallest / finalist_margin;
        std::erase_if(finalists, [&](const sized_plan& p) { return p.size > close; });
        add_other_prices(finalists, alignments, index);
        indexes.seekable.reset();
        std::vector<internal::alignment>().swap(alignments);
        if (finalists.size() > 1) {
            report(options_, 0.7, "measuring block sizes");
            return measure_finalists(finalists);
        }
        report(options_, 0.85, "writing");
        const block_plan& plan = finalists.front().plan;
        write_result written = write_difference_file(old_, new_, plan, fields_);
        if (!written) return written.failure();
        return encoded_difference{std::move(*written), plan.block_size};
    }

  private:
    // The bytes held beside the trials: OLD and NEW, and the plans given.
    uint64_t held_with(uint64_t plans) const { return old_.size() + new_.size() + plans; }

    // Plans each size, writes its file and sizes it by `by`, offering the
    // plan to `best`. The trials run as memory allows beside the index, the
    // alignments, the plans being made and those kept.
    void rank_sizes(const std::vector<int>& sizes, std::span<const internal::alignment> alignments,
                    const suffix_index* index, const file_measure& by, best_plans& best,
                    task_progress& progress) {
        if (sizes.empty()) return;
        const int smallest = *std::min_element(sizes.begin(), sizes.end());
        const uint64_t plans = (static_cast<uint64_t>(threads_) + measured_finalists) *
                               plan_memory(new_.size(), smallest);
        const uint64_t searched = (index != nullptr ? index->memory_bytes() : 0) +
                                  alignments.size() * sizeof(internal::alignment);
        memory_gate gate(memory_left(held_with(plans + searched), new_.size()));
        parallel_for(sizes.size(), threads_, [&](std::size_t i) {
            const planner_options planning = planning_by(options_.prices);
            sized_plan trial{plan_blocks(old_, new_, alignments, sizes[i], planning, index)};
            trial.size = measured(trial.plan, by, gate);
            best.offer(std::move(trial));
            progress.task_done();
        });
    }

    // The plans of the best finalist's block size by each of the other
    // prices, added to the finalists: the estimate ranks plans of one block
    // size too roughly, so all of them are measured.
    void add_other_prices(std::vector<sized_plan>& finalists,
                          std::span<const internal::alignment> alignments,
                          const suffix_index* index) {
        const std::vector<block_prices>& others = options_.other_prices;
        const int block_size = finalists.front().plan.block_size;
        std::vector<sized_plan> added(others.size());
        parallel_for(added.size(), threads_, [&](std::size_t i) {
            const planner_options planning = planning_by(others[i]);
            added[i].plan = plan_blocks(old_, new_, alignments, block_size, planning, index);
            added[i].prices = i + 1;
        });
        for (sized_plan& p : added) finalists.push_back(std::move(p));
    }

    planner_options planning_by(const block_prices& prices) const {
        planner_options planning;
        planning.prices = prices;
        if (options_.slots != 0) planning.slots = options_.slots;
        return planning;
    }

    // The size by `by` of the plan's file, written once there is memory for
    // it and for `by`.
    uint64_t measured(const block_plan& plan, const file_measure& by, memory_gate& gate) {
        const uint64_t length = file_length(plan.cost, fields_);
        const memory_gate::claim room(gate, length + (by.memory ? by.memory(length) : 0));
        const write_result written = write_difference_file(old_, new_, plan, fields_);
        return written ? by.size(*written) : UINT64_MAX;
    }

    // The finalists are measured as memory allows beside their plans and the
    // smallest file so far, which is kept.
    encode_result measure_finalists(std::vector<sized_plan>& finalists) {
        uint64_t plans = 0, longest = 0;
        for (const sized_plan& p : finalists) {
            plans += plan_memory(new_.size(), p.plan.block_size);
            longest = std::max(longest, file_length(p.plan.cost, fields_));
        }
        memory_gate gate(memory_left(held_with(plans + longest), new_.size()));
        std::mutex mutex;
        std::optional<encoded_difference> chosen;
        sized_plan chosen_rank;  // the plan's block size and prices, by its measured size
        task_progress progress(options_, 0.7, 0.85, finalists.size(), "measuring block sizes");
        parallel_for(finalists.size(), threads_, [&](std::size_t i) {
            const block_plan& plan = finalists[i].plan;
            const uint64_t length = file_length(plan.cost, fields_);
            const memory_gate::claim room(
                gate, length + (options_.measure.memory ? options_.measure.memory(length) : 0));
            write_result written = write_difference_file(old_, new_, plan, fields_);
            if (written) {
                sized_plan rank;
                rank.plan.block_size = plan.block_size;
                rank.size = options_.measure.size(*written);
                rank.prices = finalists[i].prices;
                std::lock_guard lock(mutex);
                if (!chosen || smaller(rank, chosen_rank)) {
                    chosen = encoded_difference{std::move(*written), plan.block_size};
                    chosen_rank = std::move(rank);
                }
            }
            progress.task_done();
        });
        if (!chosen) return base::error{"internal error: no block size gave a difference file"};
        return std::move(*chosen);
    }

    std::span<const uint8_t> old_, new_;
    const file_fields& fields_;
    int threads_;
    const encode_options& options_;
};

// The file of one plan: of the block size asked for, or of the one whose
// file is smallest raw.
encode_result planned_file(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                           old_indexes& indexes, std::vector<internal::alignment>& alignments,
                           const file_fields& fields, int threads, const encode_options& options) {
    suffix_index* lookup = indexes.seekable ? &*indexes.seekable : nullptr;
    prepare_index_for(lookup, std::span(&options.block_size, 1), threads);
    const block_plan plan =
        options.block_size != 0
            ? plan_blocks(old_data, new_data, alignments, options.block_size, {}, lookup, threads)
            : plan_best_block_size(old_data, new_data, alignments, lookup, {}, threads, options);
    report(options, 0.85, "writing");
    indexes.seekable.reset();
    std::vector<internal::alignment>().swap(alignments);
    write_result written = write_difference_file(old_data, new_data, plan, fields);
    if (!written) return written.failure();
    return encoded_difference{std::move(*written), plan.block_size};
}

}  // namespace

encode_result encode_difference(std::span<const uint8_t> old_data,
                                std::span<const uint8_t> new_data, const encode_options& options) {
    if (options.block_size < 0 || options.block_size > patch::max_block_size)
        return base::error{"the block size must be 1 to 256"};
    file_fields fields{options.text1,    options.text2,       options.text3,      options.text4,
                       options.password, options.access_time, options.modify_time};
    const patch::wiped_on_exit forget_password(fields.password);
    if (const auto fit = check_fields(fields); !fit) return fit.failure();
    if (old_data.size() > static_cast<std::size_t>(INT32_MAX))
        return base::error{"OLD is larger than 2 GB"};
    if (new_data.size() > static_cast<std::size_t>(UINT32_MAX))
        return base::error{"NEW is larger than 4 GB"};
    const int threads = thread_count(options.threads, default_thread_limit);

    report(options, 0.0, "indexing OLD");
    old_indexes indexes;
    std::vector<internal::alignment> alignments;
    if (!old_data.empty() && !new_data.empty()) {
        build_indexes(old_data, patch::max_seek_offset, threads, indexes);
        report(options, 0.1, "matching NEW against OLD");
        alignments = internal::find_alignments(old_data, new_data, *indexes.seekable, threads, {},
                                               indexes.far ? &*indexes.far : nullptr);
    }
    indexes.far.reset();
    report(options, 0.35, "planning blocks");
    encode_result encoded =
        options.block_size == 0 && options.measure
            ? measured_choice(old_data, new_data, fields, threads, options).run(indexes, alignments)
            : planned_file(old_data, new_data, indexes, alignments, fields, threads, options);
    if (!encoded) return encoded;
    const std::vector<uint8_t>& file = encoded->file;
    report(options, 0.9, "checking the difference file");
    if (const auto proved = verify_difference_file(file, old_data, new_data, options.password);
        !proved)
        return base::error{"internal error: the difference file does not rebuild NEW (" +
                           proved.failure().message + ")"};
    report(options, 1.0, "done");
    return encoded;
}

uint64_t size_without_seek_limit(std::span<const uint8_t> old_data,
                                 std::span<const uint8_t> new_data, const encode_options& options) {
    const int threads = thread_count(options.threads, default_thread_limit);
    planner_options unlimited;
    unlimited.seek_limit = UINT32_MAX;
    std::optional<suffix_index> index;
    std::vector<internal::alignment> alignments;
    if (!old_data.empty() && !new_data.empty()) {
        index.emplace(old_data, threads);
        alignments = internal::find_alignments(old_data, new_data, *index, threads);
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
    return patch::header_size + texts + std::max<uint64_t>(1, (plan.cost.bitmap_bits + 7) / 8) +
           plan.cost.literal_bytes;
}

bool passes_seek_window(uint64_t old_size, uint64_t new_size) {
    return old_size > static_cast<uint64_t>(patch::max_seek_offset) + 1 ||
           new_size > static_cast<uint64_t>(patch::max_seek_offset) + 1;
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
