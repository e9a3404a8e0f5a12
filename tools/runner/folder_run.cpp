/*
 * Turns a folder tree into a mirrored tree of masked files. The paths are checked against each
 * other first, then the whole file list is gathered, and only then is each media file run. Errors
 * of a single file are caught inside the loop and counted, while errors about the folders
 * themselves are thrown to the caller. All files share the one run_context, including its boxes
 * record.
 */
#include "runner/folder_run.hpp"

#include "runner/boxes_record.hpp"
#include "runner/media_files.hpp"
#include "runner/tool_error.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace nebulix::tools {
namespace fs = std::filesystem;

namespace {

// Whether `inner` is `outer` or lies below it.
bool within(const fs::path &inner, const fs::path &outer) {
    // Purely textual, so both paths must already be canonical. /a/b against /a gives "b", which is
    // within; /a/c against /a/b gives "../c", which is not. Equal paths give "." and count as
    // within.
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

// Every regular file below the folder, in a fixed order; the output folder is left out when it
// lies inside.
std::vector<fs::path> files_below(const fs::path &root, const fs::path &skip) {
    // The list is complete before the first result is written, so files made during the run cannot
    // turn up as input.
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    if (error)
        throw tool_error("cannot read the folder " + root.string() + ": " + error.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            throw tool_error("cannot read the folder " + root.string() + ": " + error.message());
        const fs::path path = it->path();
        // skip must be canonical, as it is compared with the canonical form of each folder.
        if (it->is_directory(error) && fs::weakly_canonical(path, error) == skip) {
            // Keeps the iterator from descending, so that results of an earlier run in this folder
            // are not masked again.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error))
            files.push_back(path);
    }
    // Directory iteration has no specified order; sorting makes the report repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

fs::path default_output_folder(const fs::path &input) {
    // A trailing slash leaves the path without a filename: "clips/" becomes "clips", and the
    // result is "clips-blurred" in both cases.
    const fs::path folder = input.has_filename() ? input : input.parent_path();
    return folder.parent_path() / (folder.filename().string() + "-blurred");
}

int run_folder(const run_context &context, std::ostream &out, std::ostream &errors) {
    const runner_options &options = context.options();
    const fs::path root = options.input;
    const fs::path target = options.output.empty() ? default_output_folder(root) : options.output;
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist yet, which is usual for
    // the target.
    const fs::path canonical_root = fs::weakly_canonical(root, error);
    const fs::path canonical_target = fs::weakly_canonical(target, error);
    if (canonical_root == canonical_target)
        throw tool_error("the output would overwrite the input: " + target.string());
    // Only this direction is refused. A target below the root is allowed, because files_below()
    // leaves it out.
    if (within(canonical_root, canonical_target))
        throw tool_error("the output folder " + target.string() + " holds the input folder");
    if (fs::exists(target, error) && !fs::is_directory(target, error))
        throw tool_error("the output of a folder must be a folder: " + target.string());
    fs::create_directories(target, error);
    if (error)
        throw tool_error("cannot make the output folder " + target.string() + ": " + error.message());

    const std::vector<fs::path> files = files_below(root, canonical_target);
    out << "nebulix-blur: " << root.string() << " -> " << target.string() << "\n";
    out << "  settings:  " << context.start_report(root, target).settings << "\n";
    size_t done = 0;
    size_t frames = 0;
    size_t faces = 0;
    std::vector<std::string> skipped;
    std::vector<std::string> failed;
    for (const fs::path &file : files) {
        // The path relative to the root, so files of the same name in different subfolders stay
        // distinct in the report.
        const std::string name = file.lexically_relative(root).string();
        if (kind_of(file) == media_kind::other) {
            skipped.push_back(name);
            out << "  skipped    " << name << " (not a video or image)\n";
            continue;
        }
        const fs::path output = mirrored_path(file, root, target, options.lossless);
        // The try block covers one file, so an exception marks that file as failed and the loop
        // goes on with the next.
        try {
            fs::create_directories(output.parent_path(), error);
            if (error)
                throw tool_error("cannot make the folder " + output.parent_path().string() + ": " +
                                 error.message());
            // Set before run_file, so that the frames recorded next belong to this name.
            if (context.boxes())
                context.boxes()->set_file(name);
            const run_report report = run_file(context, file, output);
            out << "  " << (report.stopped.empty() && !report.analyses_failed ? "done       " : "incomplete ")
                << summary_line(report, name) << "\n";
            // A run can return normally and still count as failed: when it stopped early, or when
            // analyses failed and faces may show.
            if (!report.stopped.empty() || report.analyses_failed) {
                errors << "nebulix-blur: error: " << name << ": "
                       << (report.stopped.empty() ? "analyses failed, faces may be left unmasked"
                                                  : "stopped early, " + report.stopped)
                       << "\n";
                failed.push_back(name);
            } else {
                ++done;
            }
            // Incomplete files add their frames and faces too; a file that threw adds none.
            frames += report.frames;
            faces += report.faces_blurred;
        } catch (const std::exception &e) {
            out << "  failed     " << name << "\n";
            errors << "nebulix-blur: error: " << name << ": " << e.what() << "\n";
            failed.push_back(name);
        }
        // Shows each file's line at once, even when the output goes to a pipe.
        out.flush();
    }
    out << "  total:     " << done << " file(s) written, " << failed.size() << " failed, " << skipped.size()
        << " skipped; " << frames << " frames, " << faces << " faces masked\n";
    std::string names;
    for (const std::string &name : failed)
        names += (names.empty() ? "" : ", ") + name;
    if (!failed.empty())
        out << "  failed:    " << names << "\n";
    // Skipped files do not affect the status: 5 done, 2 skipped and none failed gives 0.
    return failed.empty() ? 0 : 1;
}

} // namespace nebulix::tools
