// The updater's constant tables: titles and announcement, file names, step
// descriptions and the updater's own message for each engine result. Readers
// pick entries by position, so the order of every table is part of its meaning.
#pragma once

namespace updzolt::app {

// Entry 0 is the title, 1 the publisher line, 2 to 19 the announcement shown
// after a successful update (entries 4 and 15 are empty rows); entry 20 ends it.
inline constexpr int banner_line_count = 20;
extern const char* const banner_lines[banner_line_count + 1];

// ZOLT.EXE, the three working files and the updater's own file.
inline constexpr int product_file = 0;
inline constexpr int working_copy_file = 1;
inline constexpr int difference_file = 2;
inline constexpr int new_product_file = 3;
inline constexpr int updater_file = 4;
extern const char* const file_names[5];

// One description per step of the run; entry 5 ends the list.
inline constexpr int step_count = 5;
extern const char* const step_texts[step_count + 1];

// The updater's message for each result 0 to 12 of apply_patch.
inline constexpr int engine_result_text_count = 13;
extern const char* const engine_result_texts[engine_result_text_count];

// The other fixed texts of the run and its outcome screen.
inline constexpr const char* initializing_text = "Initializing, please wait...";
inline constexpr const char* update_argument = "UPDATE";
inline constexpr const char* user_aborted_text = "User aborted update process";
inline constexpr const char* cannot_read_package_text =
    "Cannot read UPDZOLT.EXE for update information";
inline constexpr const char* invalid_package_text = "Invalid update information in UPDZOLT.EXE";
inline constexpr const char* error_heading = "Error!";
inline constexpr const char* success_heading = "Success!  ";
inline constexpr const char* press_any_key_text = "Press any key to exit...";
inline constexpr const char* final_message_format = "%s\n";

}  // namespace updzolt::app
