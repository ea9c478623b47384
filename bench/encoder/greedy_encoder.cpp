// A plain greedy encoder, the baseline the block planner is measured
// against: for each block, op_copy when OLD holds the block at the current
// place, else op_seek_copy to an exact match anywhere in reach, else op_mix
// against the current place (op_literal when that runs past OLD).
//
// usage: greedy_encoder OLD NEW OUT [BLOCK_SIZE]   (default block size 16)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "bench/encoder/bench_inputs.h"
#include "encoder/planner.h"
#include "encoder/suffix_index.h"
#include "encoder/writer.h"
#include "patch/format.h"

using namespace updzolt;
using namespace updzolt::encoder;

namespace {

block_plan greedy_plan(const std::vector<uint8_t>& old_data, const std::vector<uint8_t>& new_data,
                       int block_size) {
    const suffix_index index(old_data);
    block_plan plan;
    plan.block_size = block_size;
    uint64_t old_pos = 0;
    for (uint64_t begin = 0; begin < new_data.size(); begin += static_cast<uint64_t>(block_size)) {
        const uint64_t length =
            std::min<uint64_t>(static_cast<uint64_t>(block_size), new_data.size() - begin);
        const uint8_t* block = new_data.data() + begin;
        const bool in_old = old_pos + length <= old_data.size();
        if (in_old && std::memcmp(old_data.data() + old_pos, block, length) == 0) {
            plan.ops.push_back(patch::block_op::op_copy);
        } else if (const old_match m =
                       index.longest_match({block, length}, static_cast<uint32_t>(old_pos), 0)
                           .longest;
                   m.length == length && m.position <= patch::max_seek_offset) {
            plan.ops.push_back(patch::block_op::op_seek_copy);
            plan.seek_offsets.push_back(m.position);
            old_pos = m.position;
        } else if (in_old) {
            plan.ops.push_back(patch::block_op::op_mix);
        } else {
            plan.ops.push_back(patch::block_op::op_literal);
            continue;
        }
        old_pos += length;
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: greedy_encoder OLD NEW OUT [BLOCK_SIZE]\n");
        return 64;
    }
    const int block_size = argc > 4 ? std::atoi(argv[4]) : 16;
    std::vector<uint8_t> old_data, new_data;
    if (!bench::read_pair(argv[1], argv[2], old_data, new_data)) return 1;
    const block_plan plan = greedy_plan(old_data, new_data, block_size);
    const write_result w = write_difference_file(old_data, new_data, plan, {});
    if (!w.ok()) {
        std::fprintf(stderr, "greedy_encoder: %s\n", w.failure().message.c_str());
        return 1;
    }
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(w->data()), std::streamsize(w->size()));
    return 0;
}
