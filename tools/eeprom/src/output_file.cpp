/*
 * Checks where output is to go, then writes it. check_output settles the kind and the real target
 * without creating or opening anything, and write_output acts on that result later, so the two
 * must be called in that order; write_file does both at once. For a regular file the content goes
 * to a temporary file in the same folder, which takes the target's name only after every earlier
 * step has succeeded. Errors come back as values with a one-line reason.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace tolvenor::eeprom {

namespace {

support::Error fail(const std::string &path, const std::string &why) { return {"cannot write " + path + ": " + why}; }

std::string folder_of(const std::string &path) {
    // "out.bin" gives ".", "/out.bin" gives "/" and "a/out.bin" gives "a".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of links ends at (it may not exist yet).
support::Result<std::string> follow_links(const std::string &path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A name that cannot be looked up ends the chain like a plain file does, so a link to a
        // file not yet made gives that file's name.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return at;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n < 0) {
            return fail(path, std::strerror(errno));
        }
        // readlink adds no closing zero, so the length it returns is what bounds the text.
        std::string t(target, static_cast<std::size_t>(n));
        // A relative target counts from the link's own folder: a/cur pointing to ../b.bin becomes
        // a/../b.bin.
        at = t.front() == '/' ? t : folder_of(at) + "/" + t;
    }
    // Links that point at each other end here instead of looping for ever.
    return fail(path, "too many levels of symbolic links");
}

support::Status write_all(int fd, std::string_view content, const std::string &path) {
    while (!content.empty()) {
        const ssize_t w = ::write(fd, content.data(), content.size());
        if (w < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing is treated as a failure; trying again could spin without end.
        if (w <= 0) {
            return fail(path, w < 0 ? std::strerror(errno) : "nothing written");
        }
        // write may take only part of the content, and the loop goes on with the rest.
        content.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

mode_t new_file_mode() {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

support::Result<OutputFile> check_output(const std::string &path) {
    if (path == "-") {
        return OutputFile{OutputFile::Kind::Stdout, path, path};
    }
    if (path.empty()) {
        return fail("''", "no file named");
    }
    const auto target = follow_links(path);
    if (!target) {
        return support::Error{target.error()};
    }
    OutputFile out{OutputFile::Kind::Replace, path, *target};
    struct stat st {};
    // A target that does not exist is no error: it will be created, and only its folder has to
    // pass.
    if (::stat(out.where.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return fail(path, "it is a folder");
        }
        if (!S_ISREG(st.st_mode)) {
            // No temporary file is made for these, so the folder checks below do not apply.
            out.kind = OutputFile::Kind::InPlace;
            return out;
        }
    }
    const std::string folder = folder_of(out.where);
    struct stat fs {};
    if (::stat(folder.c_str(), &fs) != 0) {
        return fail(path, "no folder " + folder);
    }
    if (!S_ISDIR(fs.st_mode)) {
        return fail(path, folder + " is not a folder");
    }
    // The temporary file and the rename both change the folder, so it is the folder that must be
    // writable.
    if (::access(folder.c_str(), W_OK) != 0) {
        return fail(path, "folder " + folder + ": " + std::strerror(errno));
    }
    return out;
}

support::Status write_output(const OutputFile &out, std::string_view content) {
    switch (out.kind) {
    case OutputFile::Kind::Stdout: return write_all(STDOUT_FILENO, content, "standard output");
    case OutputFile::Kind::InPlace: {
        // O_NOCTTY keeps a terminal opened here from becoming the controlling one.
        const int fd = ::open(out.where.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            return fail(out.path, std::strerror(errno));
        }
        auto written = write_all(fd, content, out.path);
        // A failed close counts only if the writing went well, so the first error is the one
        // reported.
        if (::close(fd) != 0 && written) {
            return fail(out.path, std::strerror(errno));
        }
        return written;
    }
    case OutputFile::Kind::Replace: break;
    }
    // Beside the file, so the rename stays inside one file system.
    std::string tmp = out.where + ".XXXXXX";
    // mkstemp replaces the X's inside tmp with the name it made, which rename and unlink need
    // later.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        return fail(out.path, std::strerror(errno));
    }
    struct stat old {};
    // mkstemp creates the file for its owner alone, so the old file's permissions, or the usual
    // ones for a new file, have to be set.
    const mode_t mode = ::stat(out.where.c_str(), &old) == 0 ? old.st_mode & 07777 : new_file_mode();
    auto written = write_all(fd, content, out.path);
    // The data is flushed before the rename, so that a crash does not leave the final name on an
    // incomplete file.
    if (written && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
        written = fail(out.path, std::strerror(errno));
    }
    if (::close(fd) != 0 && written) {
        written = fail(out.path, std::strerror(errno));
    }
    if (written && ::rename(tmp.c_str(), out.where.c_str()) != 0) {
        written = fail(out.path, std::strerror(errno));
    }
    if (!written) {
        ::unlink(tmp.c_str());
    }
    return written;
}

support::Status write_file(const std::string &path, std::string_view content) {
    const auto out = check_output(path);
    if (!out) {
        return support::Error{out.error()};
    }
    return write_output(*out, content);
}

} // namespace tolvenor::eeprom
