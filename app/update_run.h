// The update run: from start-up to the outcome box and the exit code.
//
// The run owns its state (the saved break handlers and screen state, the
// product and package facts, the patch engine and the progress box) and is
// ended only by finish_run, which throws run_end; main catches it and returns
// its code, so every way out is a normal return from main.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file.h"
#include "package/backup_copy.h"
#include "package/package.h"
#include "patch/engine.h"
#include "platform/break_keys.h"
#include "platform/console.h"
#include "platform/termination.h"
#include "platform/text_screen.h"
#include "screen/progress_box.h"

namespace updzolt::app {

inline constexpr const char* no_version_record_text =
    "ZOLT.EXE has no version information and cannot be updated";
inline constexpr const char* cannot_replace_text =
    "Cannot replace ZOLT.EXE, it has not been changed";
inline constexpr const char* another_update_text =
    "Another update is running in this directory; ZOLT.EXE has not been changed";
// The file whose lock allows one update at a time in a directory; its name
// goes when the run ends (a killed run leaves it, for the next to take).
inline constexpr const char* directory_lock_file = "ZOLT.$$L";

// The message of a run that finds another update holding the directory: it
// names the process that holds the lock, where that can be told (holder > 0).
[[nodiscard]] std::string another_update_line(long holder);

// Thrown by finish_run once the outcome has been shown; caught only in main.
struct run_end {
    package::exit_code code;
};

// The break keys' handler: returns at once and touches nothing, so a SIGINT
// or SIGQUIT has no effect while the run holds the break keys.
void ignore_break(int signal);

class update_run {
  public:
    explicit update_run(platform::text_console& console);

    // Start-up, identification, confirmation (skipped when the first argument
    // is UPDATE in any case), the five steps and the outcome.
    [[noreturn]] void run_update(std::span<const std::string_view> arguments);

    // Deletes the working files, shows the outcome box and waits for a key,
    // gives the screen and the break keys back, writes the message once more
    // and ends the run with the code.
    [[noreturn]] void finish_run(package::exit_code code, const char* message);

  private:
    void start_up();
    void lock_directory();
    void identify();
    void refuse_working_file_as_product();
    void check_disk_space();
    void confirm(std::span<const std::string_view> arguments);
    void copy_step();
    void extraction_step();
    void validation_step();
    void patch_step();
    void replacement_step();
    [[nodiscard]] std::string new_file_limit_cause() const;
    [[nodiscard]] std::string new_write_cause() const;
    void report_step();
    void show_outcome_box(package::exit_code code, const char* message);
    void wait_for_key();

    [[nodiscard]] const package::update_record& selected_row() const;
    [[nodiscard]] package::progress_display progress_display();
    [[nodiscard]] package::run_ending run_ending();

    platform::text_console& console_;
    platform::saved_break_keys saved_break_keys_;
    platform::screen_state screen_state_;
    package::product_facts product_;
    package::package_facts package_;
    patch::patch_engine engine_;
    screen::progress_meter progress_;
    int step_counter_ = 0;
    bool holds_break_keys_ = false;
    // Held for the whole run: one update at a time in the directory.
    base::file directory_lock_;
    // The working files are this run's to delete only once it holds the lock.
    bool owns_working_files_ = false;
    std::optional<platform::termination_cleanup> cleanup_;
    // ZOLT.EXE as the copy read it, and the copy: step 5 replaces only that
    // file and keeps that very file as the backup.
    package::product_copy copied_product_;
    // The difference file as extraction wrote it, and NEW as the engine
    // built it: the steps after reach them through these handles alone.
    base::file difference_file_;
    base::file new_product_;
    // Why the run ends, in words, where the message is a fixed line: shown
    // by the plain display before the outcome.
    std::string cause_;
};

// Runs the updater on the console with the arguments after the program name.
[[noreturn]] void run_update(std::span<const std::string_view> arguments,
                             platform::text_console& console);

// True when the first argument asks to skip the confirmation.
[[nodiscard]] bool skips_confirmation(std::span<const std::string_view> arguments);

}  // namespace updzolt::app
