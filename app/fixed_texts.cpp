#include "app/fixed_texts.h"

namespace updzolt::app {

// The success box is given the table from entry 2 on, so moving the first lines shifts the
// announcement. The array size is fixed: a line left out would still compile and leave an extra
// null at the end.
const char* const banner_lines[banner_line_count + 1] = {
    "UPDZOLT 1.13",
    "Tovalin Software",
    "Your ZOLT is now version 1.13  See the README.113 file for details.",
    "Watch out for ZOLT 2.0, the next major release of ZOLT, coming soon!",
    "",
    "ZOLT 2.0 will bring you:",
    "  - a new full-screen editor with mouse support and online help",
    "  - up to four times faster processing of large files",
    "  - direct printing to all popular laser and dot matrix printers",
    "  - import and export of the file formats of the leading programs",
    "  - network support for sharing files in work groups",
    "  - a macro language to automate your everyday tasks",
    "  - a completely revised manual with many new examples",
    "  - free technical support for the first 90 days after purchase",
    "  - and much more!",
    "",
    "As a registered user of ZOLT 1.13 you can upgrade to ZOLT 2.0 at a",
    "special price: reserve your copy now and save 40% off the list price.",
    "Call the Tovalin sales department or write to Tovalin Software Sales",
    "Department, and ask for the ZOLT 2.0 upgrade offer for ZOLT 1.13.",
    nullptr,
};

// Indexed by product_file to updater_file. Some step and engine texts below spell these names out,
// so a renamed file must be changed there too.
const char* const file_names[5] = {
    "ZOLT.EXE", "ZOLT.$$1", "ZOLT.$$2", "ZOLT.$$3", "UPDZOLT.EXE",
};

// Follows the order in which the run performs its steps.
const char* const step_texts[step_count + 1] = {
    "Create backup copy of ZOLT.EXE to use",
    "Create difference file for update",
    "Validate difference file",
    "Perform update on backup copy of ZOLT.EXE",
    "Create new ZOLT.EXE and delete temporary files",
    nullptr,
};

// Indexed directly by the engine's result, so results that share a text still need their own
// entries. The patch step handles patch_result::wrong_old before looking here.
const char* const engine_result_texts[engine_result_text_count] = {
    "System error 0, please contact Tovalin technical support!",
    "UPDZOLT ran out of memory, please contact Tovalin technical support!",
    "Can't open difference file!",
    "Invalid difference file!",
    "Invalid difference file!",
    "System error 5, please contact Tovalin technical support!",
    "System error 6, please contact Tovalin technical support!",
    "Can't open temporary file ZOLT.$$1",
    "Can't create temporary file ZOLT.$$3",
    "General failure, please contact Tovalin technical support!",
    "System error 10, please contact Tovalin technical support!",
    "System error 11, please contact Tovalin technical support!",
    "System error 12, please contact Tovalin technical support!",
};

}  // namespace updzolt::app
