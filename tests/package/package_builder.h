// Builds small package files for the tests: an image, zero gap, marker block,
// table and scrambled data areas, laid out like updpack lays them out.
#pragma once

#include "package/extraction.h"
#include "package/update_table.h"
#include "tests/package/fixture_files.h"

namespace updzolt::package::testing {

inline bytes marker_block() {
    bytes block(512);
    for (std::size_t i = 0; i < block.size(); i += 2) {
        block[i] = 0xAD;
        block[i + 1] = 0xDE;
    }
    return block;
}

inline bytes table_bytes(const update_table& table) {
    bytes out(update_table_size);
    for (std::size_t row = 0; row < table.size(); ++row)
        serialize_update_record(table[row], out.data() + row * update_row_size);
    return out;
}

inline void append(bytes& out, const bytes& data) {
    out.insert(out.end(), data.begin(), data.end());
}

inline void pad_to_block(bytes& out) {
    out.resize((out.size() + 511) / 512 * 512, 0);
}

// The shipped table of four rows; data offsets and lengths as given.
inline update_table shipped_table() {
    update_table table{};
    table[0] = {"ZOLT 1.1", "ZOLT 1.13", 1414236, 0, 129062};
    table[1] = {"ZOLT 1.11", "ZOLT 1.13", 1426012, 129536, 54165};
    table[2] = {"ZOLT 1.12", "ZOLT 1.13", 1426524, 183808, 35859};
    table[3] = {"ZOLT 1.12b", "ZOLT 1.13", 1427548, 220160, 22623};
    return table;
}

// image + gap + marker + table; the caller appends the data areas.
inline bytes package_head(std::size_t image_size, const update_table& table) {
    const std::size_t marker_at = (image_size + 511) / 512 * 512;
    bytes out(marker_at + 512 + update_table_size, 0);
    const bytes image = pattern_bytes(image_size, 7);
    const bytes marker = marker_block();
    const bytes rows = table_bytes(table);
    std::copy(image.begin(), image.end(), out.begin());
    std::copy(marker.begin(), marker.end(), out.begin() + static_cast<std::ptrdiff_t>(marker_at));
    std::copy(rows.begin(), rows.end(), out.begin() + static_cast<std::ptrdiff_t>(marker_at + 512));
    return out;
}

// The area for data, scrambled and padded to whole blocks.
inline bytes scrambled_area(const bytes& data) {
    bytes area = data;
    pad_to_block(area);
    for (std::size_t at = 0; at < area.size(); at += 512) scramble_block(area.data() + at);
    return area;
}

}  // namespace updzolt::package::testing
