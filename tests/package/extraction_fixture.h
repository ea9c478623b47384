// A package test's folder: UPDZOLT.EXE written with the test's row 0, and
// the difference file ZOLT.$$2 extracted from it with its progress recorded.
#pragma once

#include <cstdint>

#include "package/extraction.h"
#include "tests/package/fixture_files.h"
#include "tests/support/package_files.h"

namespace updzolt::package::testing {

using updzolt::testing::append;
using updzolt::testing::package_head;
using updzolt::testing::scrambled_area;

class extraction_test : public temp_dir_test {
  protected:
    // UPDZOLT.EXE: a package head with table, row 0's area scrambled as
    // stored, then after; package_ describes it with row 0 selected.
    void write_package_file(const update_table& table, const bytes& area, const bytes& after = {}) {
        bytes file = package_head(700, table);
        package_.table = table;
        package_.package_base_offset = static_cast<std::int32_t>(file.size());
        package_.selected_record = 0;
        append(file, scrambled_area(area));
        append(file, after);
        write_file(path("UPDZOLT.EXE"), file);
    }
    // Extracts row 0 into ZOLT.$$2, recording the progress; true when the
    // difference file was written whole.
    bool extract() {
        return extract_difference_file(path("UPDZOLT.EXE").c_str(), path("ZOLT.$$2").c_str(),
                                       package_, progress_.display());
    }
    package_facts package_;
    progress_recorder progress_;
};

}  // namespace updzolt::package::testing
