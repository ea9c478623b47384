// The size updpack diff would reach on a pair if op_seek_copy could land
// anywhere in OLD: the same search, with the seek offset not limited. It
// bounds what the encoder can reach under the real limit, so the distance
// between the two is the cost of the limit (plus what a better plan past it
// could still win back).
//
// usage: seek_bound OLD NEW     prints the size in bytes
#include <cstdio>
#include <vector>

#include "bench/encoder/bench_inputs.h"
#include "encoder/encoder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: seek_bound OLD NEW\n");
        return 64;
    }
    std::vector<uint8_t> old_data, new_data;
    if (!updzolt::bench::read_pair(argv[1], argv[2], old_data, new_data)) return 1;
    const uint64_t size = updzolt::encoder::size_without_seek_limit(old_data, new_data, {});
    std::printf("%llu\n", static_cast<unsigned long long>(size));
    return 0;
}
