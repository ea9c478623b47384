#include "tools/encoder/encoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "tools/encoder/match_finder.h"
#include "tools/encoder/parallel.h"
#include "tools/encoder/planner.h"
#include "tools/encoder/suffix_index.h"
#include "tools/encoder/writer.h"

namespace updzolt::encoder {
namespace {

// Block sizes tried first, about a factor of 1.4 apart; then the sizes
// between the best one's neighbours are tried, the nearest first.
constexpr int kCoarseSizes[] = {6, 8, 11, 16, 23, 32, 45, 64, 91, 128, 181, 256};
constexpr size_t kRefineTrials = 8;

struct trial {
    int block_size;
    uint64_t bits;
};

void report(const encode_options& options, double fraction) {
    if (options.progress) options.progress(fraction);
}

// Costs of the given block sizes, computed in parallel.
std::vector<trial> try_sizes(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                             std::span<const alignment> alignments, const suffix_index* index,
                             std::vector<int> sizes, int threads) {
    std::vector<trial> trials(sizes.size());
    parallel_for(sizes.size(), threads, [&](size_t i) {
        const plan_cost c = plan_cost_for(old_data, new_data, alignments, sizes[i], {}, index);
        trials[i] = {sizes[i], c.total_bits()};
    });
    return trials;
}

// Smallest cost first, the smaller block size on equal costs.
trial cheapest(std::span<const trial> trials) {
    return *std::min_element(trials.begin(), trials.end(), [](const trial& a, const trial& b) {
        return a.bits != b.bits ? a.bits < b.bits : a.block_size < b.block_size;
    });
}

int choose_block_size(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                      std::span<const alignment> alignments, const suffix_index* index,
                      int threads) {
    const std::vector<int> coarse(std::begin(kCoarseSizes), std::end(kCoarseSizes));
    std::vector<trial> trials = try_sizes(old_data, new_data, alignments, index, coarse, threads);
    const int best = cheapest(trials).block_size;
    const auto at = std::find(coarse.begin(), coarse.end(), best);
    const int low = at == coarse.begin() ? best / 2 : *(at - 1);
    const int high = at + 1 == coarse.end() ? best : *(at + 1);
    std::vector<int> refine;
    for (int size = low + 1; size < high; ++size)
        if (size != best) refine.push_back(size);
    // Nearest first by ratio; the order among equals is fixed by the size.
    auto distance = [best](int size) { return std::abs(std::log(double(size) / best)); };
    std::stable_sort(refine.begin(), refine.end(),
                     [&](int a, int b) { return distance(a) < distance(b); });
    if (refine.size() > kRefineTrials) refine.resize(kRefineTrials);
    const std::vector<trial> more =
        try_sizes(old_data, new_data, alignments, index, refine, threads);
    trials.insert(trials.end(), more.begin(), more.end());
    return cheapest(trials).block_size;
}

encode_result failure(std::string why) {
    encode_result r;
    r.error = std::move(why);
    return r;
}

}  // namespace

encode_result encode_difference(std::span<const uint8_t> old_data,
                                std::span<const uint8_t> new_data, const encode_options& options) {
    if (options.block_size < 0 || options.block_size > max_block_size)
        return failure("the block size must be 1 to 256");
    const file_fields fields{options.text1,      options.text2,    options.text3,
                             options.text4,      options.password, options.access_time,
                             options.modify_time};
    if (std::string why = check_fields(fields); !why.empty()) return failure(why);
    if (old_data.size() > size_t(INT32_MAX)) return failure("OLD is larger than 2 GB");
    if (new_data.size() > size_t(UINT32_MAX)) return failure("NEW is larger than 4 GB");
    const int threads = thread_count(options.threads);

    report(options, 0.0);
    std::optional<suffix_index> index;
    std::vector<alignment> alignments;
    if (!old_data.empty() && !new_data.empty()) {
        index.emplace(old_data);
        report(options, 0.4);
        alignments = find_alignments(old_data, new_data, *index, threads);
    }
    const suffix_index* lookup = index ? &*index : nullptr;
    report(options, 0.6);
    const int block_size = options.block_size != 0
                               ? options.block_size
                               : choose_block_size(old_data, new_data, alignments, lookup, threads);
    report(options, 0.8);
    const block_plan plan = plan_blocks(old_data, new_data, alignments, block_size, {}, lookup);
    index.reset();
    std::vector<alignment>().swap(alignments);
    write_result written = write_difference_file(old_data, new_data, plan, fields);
    if (!written.ok) return failure(written.error);
    report(options, 0.9);
    if (std::string why =
            verify_difference_file(written.file, old_data, new_data, options.password);
        !why.empty())
        return failure("internal error: the difference file does not rebuild NEW (" + why + ")");
    report(options, 1.0);
    encode_result result;
    result.ok = true;
    result.file = std::move(written.file);
    result.block_size = block_size;
    return result;
}

}  // namespace updzolt::encoder
