#include "app/update_run.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/internal/disk_space.h"
#include "app/leftover_file.h"
#include "base/file.h"
#include "base/printable.h"
#include "patch/files.h"
#include "patch/result.h"
#include "screen/boxes.h"
#include "screen/confirmation.h"
#include "screen/message_boxes.h"
#include "screen/step_list.h"

namespace updzolt::app {
namespace {

constexpr char bell = 7;

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// ZOLT.EXE was given to another file in the last instant of the
// replacement, and the old release could not be put back under its name.
std::string product_taken_line(const std::string& backup_name) {
    return "Cannot replace ZOLT.EXE: another file took its place; the old release is kept as " +
           backup_name;
}

}  // namespace

void ignore_break(int) {}

// The second run's message names the process that holds the lock, where it
// can be told.
std::string another_update_line(long holder) {
    if (holder <= 0) return another_update_text;
    return "Another update is running in this directory (process " + std::to_string(holder) +
           "); ZOLT.EXE has not been changed";
}

bool skips_confirmation(std::span<const std::string_view> arguments) {
    return !arguments.empty() && equals_ignoring_case(arguments.front(), update_argument);
}

update_run::update_run(platform::text_console& console) : console_(console), progress_(console) {}

void update_run::run_update(std::span<const std::string_view> arguments) {
    start_up();
    lock_directory();
    identify();
    refuse_working_file_as_product();
    check_disk_space();
    screen::remove_box(console_);
    confirm(arguments);
    report_step();
    copy_step();
    extraction_step();
    validation_step();
    patch_step();
    replacement_step();
    finish_run(package::exit_success, success_line(selected_row().to_release).c_str());
}

void update_run::start_up() {
    saved_break_keys_ = platform::save_and_ignore_break_keys(ignore_break);
    holds_break_keys_ = true;
    platform::text_screen& screen = console_.screen();
    screen_state_ = screen.state();
    screen.set_cursor_shape(platform::cursor_shape::hidden);
    screen::draw_frame(console_, banner_lines[0], banner_lines[1]);
    screen::show_initializing_box(console_, initializing_text);
    console_.present();
}

// A second updater in the same directory would delete this run's working
// files and replace ZOLT.EXE under it: it ends at once, touching nothing.
void update_run::lock_directory() {
    long holder = 0;
    if (base::lock_directory(directory_lock_file, directory_lock_, &holder) ==
        base::lock_result::busy)
        finish_run(package::exit_another_update, another_update_line(holder).c_str());
    owns_working_files_ = true;
    // The lock file's name goes too: it is still held when the handler
    // removes it (a killed run leaves it, empty and owner-only, and the next
    // run takes it again).
    static const char* const working_files[] = {file_names[working_copy_file],
                                                file_names[difference_file],
                                                file_names[new_product_file], directory_lock_file};
    cleanup_.emplace(working_files);
}

// ZOLT.EXE as a link to a working file would lose the product when that
// file is made anew: nothing is done then.
void update_run::refuse_working_file_as_product() {
    for (const int file : {working_copy_file, difference_file, new_product_file}) {
        if (!base::same_file(file_names[product_file], file_names[file])) continue;
        owns_working_files_ = false;  // that name holds the product: it stays
        finish_run(package::exit_cannot_replace, cannot_replace_text);
    }
}

void update_run::identify() {
    const package::run_ending ending = run_ending();
    if (package::read_product_version(file_names[product_file], product_, ending) !=
        package::version_result::found)
        finish_run(package::exit_no_version_record, no_version_record_text);
    const package::lookup_result result =
        package::find_update_record(file_names[updater_file], product_, package_, ending);
    if (result != package::lookup_result::selected) {
        // Taken at once: the reason of the open that failed.
        const std::string reason = base::last_error_text();
        cause_ = result == package::lookup_result::cannot_open
                     ? open_failure_cause(file_names[updater_file], reason)
                     : lookup_cause(result, product_, package_);
        finish_run(package::lookup_exit_code(result),
                   lookup_failure_line(result, product_.installed_release).c_str());
    }
    // Step 5 could not keep the old release: end now, before any work.
    if (package::check_row_names(package_.table,
                                 static_cast<std::size_t>(package_.selected_record)) ==
        package::row_names::backup_is_product)
        finish_run(package::exit_cannot_replace, cannot_replace_text);
}

// Space that runs out later (another process filling the disk) is still
// found by the step that meets it.
void update_run::check_disk_space() {
    if (const auto shortage =
            internal::working_files_shortage(file_names[updater_file], product_, package_))
        finish_run(package::exit_no_disk_space,
                   not_enough_space_line(shortage->needed, shortage->available).c_str());
}

void update_run::confirm(std::span<const std::string_view> arguments) {
    if (skips_confirmation(arguments)) return;
    const screen::confirmation_texts texts{banner_lines[0], banner_lines[1],
                                           screen::release_number(selected_row().from_release),
                                           screen::release_number(selected_row().to_release)};
    const std::string_view candidates[] = {file_names[working_copy_file],
                                           file_names[difference_file],
                                           file_names[new_product_file], package_.backup_name};
    if (!screen::confirm_update(console_, texts, leftover_file(candidates)))
        finish_run(package::exit_user_aborted, user_aborted_text);
}

// A copy that could not be made whole ends the run here, with the line the
// patch would give for a working copy it cannot open.
void update_run::copy_step() {
    package::copy_product_file(file_names[product_file], file_names[working_copy_file],
                               progress_display(), copied_product_);
    if (!copied_product_.copy || !copied_product_.complete) {
        cause_ = with_file_size_limit(
            creation_cause(file_names[working_copy_file], copied_product_.failure),
            static_cast<std::uint64_t>(product_.product_file_size));
        finish_run(package::exit_patch_failed,
                   engine_failure_text(patch::patch_result::cannot_open_old).c_str());
    }
    report_step();
}

void update_run::extraction_step() {
    // A row compressed against OLD decodes only with the release it was made
    // against; a modified product ends as the patch step ends it for any
    // other row.
    const package::update_record& row = selected_row();
    if (package::decodes_against_old(row.encoding) &&
        patch::file_crc(copied_product_.copy) != row.old_crc)
        finish_run(package::exit_patch_failed,
                   old_release_failure_line(product_.installed_release).c_str());
    if (!package::extract_difference_file(file_names[updater_file], file_names[difference_file],
                                          package_, progress_display(), difference_file_,
                                          &copied_product_.copy, &cause_)) {
        cause_ = with_file_size_limit(creation_cause(file_names[difference_file], cause_),
                                      selected_row().decoded_length());
        finish_run(package::exit_cannot_extract, cannot_read_package_text);
    }
    report_step();
}

void update_run::validation_step() {
    patch::patch_info info{};
    if (patch::read_patch_info(difference_file_, info) != patch::info_result::valid)
        finish_run(package::exit_invalid_difference, invalid_package_text);
    // Unsigned 32-bit, so that no block count gives an interval that lets
    // the engine call back more than 100 times.
    const std::uint32_t interval = info.block_count / 100u + 1u;
    engine_.set_progress_callback([this] { progress_.progress_tick(); }, interval);
    progress_.show_progress(
        0, patch_progress_title(selected_row().from_release, selected_row().to_release).c_str());
    report_step();
}

// The engine reads the copy and the difference file through the handles
// that wrote them, and builds NEW in the file created here, which step 5
// then puts in place: a file renamed into a working name meanwhile is never
// read, patched or installed.
void update_run::patch_step() {
    new_product_ = base::create_exclusive(file_names[new_product_file]);
    if (!new_product_)
        cause_ = creation_cause(file_names[new_product_file],
                                std::string(file_names[new_product_file]) +
                                    " cannot be created: " + base::last_error_text());
    const int result = engine_.apply_patch(difference_file_, copied_product_.copy, new_product_);
    if (result == patch::patch_result::new_corrupted) cause_ = new_write_cause();
    if (result == patch::patch_result::wrong_old)
        finish_run(package::exit_patch_failed,
                   old_release_failure_line(product_.installed_release).c_str());
    if (result != patch::patch_result::ok)
        finish_run(package::exit_patch_failed, engine_failure_text(result).c_str());
    report_step();
}

// NEW that the file size limit kept from being written whole: the engine
// finds it only by its checksum, which would say nothing of why.
std::string update_run::new_file_limit_cause() const {
    const std::optional<std::uint64_t> limit = base::file_size_limit();
    const std::optional<base::file_info> built = new_product_.info();
    if (!limit || !built || built->size < *limit) return {};
    return write_failure_cause(file_names[new_product_file], std::strerror(EFBIG)) +
           " (the file size limit is " + std::to_string(*limit) + " bytes)";
}

// Why NEW was not written whole, where a write of it failed.
std::string update_run::new_write_cause() const {
    if (std::string cause = new_file_limit_cause(); !cause.empty()) return cause;
    if (engine_.last_write_failure().empty()) return {};
    return write_failure_cause(file_names[new_product_file], engine_.last_write_failure());
}

void update_run::replacement_step() {
    if (!copied_product_.source || !copied_product_.source_info.regular)
        finish_run(package::exit_cannot_replace, cannot_replace_text);
    const base::replace_result result = base::replace_keeping_backup(
        file_names[product_file], copied_product_.source, file_names[new_product_file],
        new_product_, package_.backup_name.c_str(), &copied_product_.source_info);
    if (result == base::replace_result::changed)
        finish_run(package::exit_cannot_replace, product_taken_line(package_.backup_name).c_str());
    if (result != base::replace_result::replaced)
        finish_run(package::exit_cannot_replace, cannot_replace_text);
    report_step();
}

void update_run::report_step() {
    screen::show_steps(console_, step_counter_, step_texts,
                       screen::release_number(selected_row().from_release),
                       screen::release_number(selected_row().to_release));
    ++step_counter_;
    console_.present();
}

void update_run::finish_run(package::exit_code code, const char* raw_message) {
    // Messages may carry names read from files; none may steer the screen.
    // Names the run composed are escaped already and come through unchanged.
    const std::string text =
        raw_message != nullptr ? base::escaped_controls(raw_message) : std::string();
    const char* message = raw_message != nullptr ? text.c_str() : nullptr;
    // Closed before their names go: a system may refuse to delete a file
    // that is held open.
    (void)copied_product_.copy.close();
    (void)difference_file_.close();
    (void)new_product_.close();
    if (owns_working_files_) {
        for (const int file : {working_copy_file, difference_file, new_product_file})
            (void)base::remove_name(file_names[file]);
    }
    // The cause in words, for the lines only: the screens keep their texts.
    if (!cause_.empty()) console_.note_line(base::escaped_controls(cause_));
    console_.write_stdout(bell);
    show_outcome_box(code, message);
    console_.write_stdout(bell);
    wait_for_key();

    platform::text_screen& screen = console_.screen();
    screen.set_cursor_shape(platform::cursor_shape::normal);
    screen::restore_window(console_, screen_state_);
    screen.clear_window();
    // The message, then column 1 of the next row: a shell starts its prompt
    // where the cursor is (a DOS command interpreter starts a fresh line).
    if (message != nullptr) screen::put_text(console_, std::string(message) + "\r\n");
    if (holds_break_keys_) platform::restore_break_keys(saved_break_keys_);
    holds_break_keys_ = false;
    console_.present();
    // Held to the end, so that no second run starts while this one shows
    // its outcome. The signal handlers forget the names first: once the lock
    // is released, that name may be another run's lock file.
    cleanup_.reset();
    base::release_directory_lock(directory_lock_file, directory_lock_);
    throw run_end{code};
}

void update_run::show_outcome_box(package::exit_code code, const char* message) {
    const screen::outcome_texts texts{
        code != package::exit_success ? error_heading : success_heading,
        message != nullptr ? message : "", press_any_key_text};
    if (code != package::exit_success) {
        screen::show_error_box(console_, texts);
        return;
    }
    // The announcement: the banner's lines after the title and publisher.
    screen::show_success_box(console_, texts, banner_lines + 2);
}

// Keys typed while the run worked are dropped: only a key pressed once the
// outcome is on the screen ends it, or the end of the input. Where no one
// sees the prompt (plain lines into a file or a pipe) nothing waits.
void update_run::wait_for_key() {
    if (!console_.output_is_seen()) return;
    console_.drop_waiting_keys();
    (void)console_.read_key();
}

const package::update_record& update_run::selected_row() const {
    return package_.table[static_cast<std::size_t>(package_.selected_record)];
}

package::progress_display update_run::progress_display() {
    return [this](int percent, const char* title) { progress_.show_progress(percent, title); };
}

package::run_ending update_run::run_ending() {
    return [this](package::exit_code code, const char* message) {
        if (code == package::exit_no_product_file)
            cause_ = open_failure_cause(file_names[product_file], base::last_error_text());
        finish_run(code, message);
    };
}

void run_update(std::span<const std::string_view> arguments, platform::text_console& console) {
    update_run run(console);
    run.run_update(arguments);
}

}  // namespace updzolt::app
