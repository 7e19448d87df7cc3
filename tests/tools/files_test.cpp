// The commands' file helpers: paths of both systems' forms, and the one way
// every output is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "../../tools/files.h"

// Built with the program (which the helpers belong to) only.
#ifdef VEDIZAVO_CLI_PATH

namespace {

// Checks the path helpers against a table of literal paths, then drives OutputFile and
// same_file_as_any_input on real files. Tests that touch the disk first call folder() for an empty
// directory and build their files, links and FIFOs in it. Output usually goes through write(),
// which opens, prints and commits in that order, and read_text() then shows what reached the
// target.
TEST(Files, PathsOfBothSystems) {
    // A root keeps its separator ("/wood.tga" gives "/", not ""). "C:image.png" is relative to a
    // drive: its folder is "C:" but its base name keeps the prefix, so joining the two does not
    // give the path back.
    const struct {
        const char *path;
        bool absolute;
        const char *folder;
        const char *base;
    } kCases[] = {
        {"wood.tga", false, ".", "wood.tga"},
        {"maps/wood.tga", false, "maps", "wood.tga"},
        {"/home/x/wood.tga", true, "/home/x", "wood.tga"},
        {"/wood.tga", true, "/", "wood.tga"},
        {"C:\\dir\\IMAGE2.jpg", true, "C:\\dir", "IMAGE2.jpg"},
        {"C:\\IMAGE2.jpg", true, "C:\\", "IMAGE2.jpg"},
        {"c:/dir/image.png", true, "c:/dir", "image.png"},
        {"\\dir\\image.png", true, "\\dir", "image.png"},
        {"\\\\server\\share\\image.png", true, "\\\\server\\share", "image.png"},
        {"C:image.png", false, "C:", "C:image.png"},
        {"maps\\wood.tga", false, "maps", "wood.tga"},
    };
    for (const auto &c : kCases) {
        EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
        EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
        EXPECT_EQ(base_name_of(c.path), c.base) << c.path;
    }
}

// A folder of each test's own: the shards run side by side.
std::string folder() {
    std::string dir = testing::TempDir() + "vz_files_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    // Emptied first because leftovers of an earlier run would make symlink() and mkfifo() fail and
    // upset the count of entries.
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

// A file that cannot be opened reads as "", so a caller may poll for one that does not exist yet.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write(OutputFile &out, const std::string &target, const char *text, std::string &error) {
    if (!out.open(target, error) || !out.stream()) return false;
    std::fputs(text, out.stream());
    return out.commit(error);
}

TEST(Files, OutputReplacesOnlyWhenCommitted) {
    const std::string dir = folder();
    const std::string target = dir + "/out.txt";
    std::ofstream(target) << "old";
    // Set by chmod, which the umask does not alter, so the mode compared after the commit is
    // exactly this one.
    chmod(target.c_str(), 0640);
    std::string error;
    {
        OutputFile out;
        ASSERT_TRUE(out.open(target, error)) << error;
        std::fputs("half", out.stream());
        // Gone without commit: the target stays, the temporary file goes.
    }
    EXPECT_EQ(read_text(target), "old");
    OutputFile out;
    ASSERT_TRUE(write(out, target, "new", error)) << error;
    EXPECT_EQ(read_text(target), "new");
    struct stat info{};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions alone.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Only out.txt: no temporary file left.
    const auto entries = std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
    // `out` is still alive here, so the commit itself must have removed the temporary name, not
    // the destructor.
    EXPECT_EQ(entries, 1);
}

TEST(Files, OutputThroughLinksAndIntoFifos) {
    const std::string dir = folder();
    std::string error;
    // A link: its target written, the link kept.
    std::ofstream(dir + "/real.txt") << "old";
    // The link's text is relative, so it resolves in the link's own folder, not in the test's
    // working directory.
    ASSERT_EQ(symlink("real.txt", (dir + "/link.txt").c_str()), 0);
    OutputFile viaLink;
    ASSERT_TRUE(write(viaLink, dir + "/link.txt", "through", error)) << error;
    struct stat info{};
    // lstat looks at the link itself; stat would follow it and report real.txt.
    ASSERT_EQ(lstat((dir + "/link.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_text(dir + "/real.txt"), "through");
    // A FIFO: written into, still a FIFO afterwards.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string got = dir + "/got.txt";
    // The reader runs in the background, since a FIFO needs both ends open and system() would
    // otherwise wait for cat forever.
    ASSERT_EQ(std::system(("cat '" + fifo + "' > '" + got + "' &").c_str()), 0);
    OutputFile intoFifo;
    ASSERT_TRUE(write(intoFifo, fifo, "piped", error)) << error;
    // cat finishes in its own time after the commit: up to 100 waits of 10 ms, about a second,
    // ending as soon as the text is there.
    for (int k = 0; k < 100 && read_text(got) != "piped"; ++k) usleep(10000);
    EXPECT_EQ(read_text(got), "piped");
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // A folder is refused.
    OutputFile intoFolder;
    EXPECT_FALSE(intoFolder.open(dir, error));
    EXPECT_EQ(error, "is a directory");
}

// What the exporter relies on to write every replaced file before any
// FIFO or standard output takes bytes that cannot be taken back.
TEST(Files, WritesDirectlyOnlyWhatCannotBeReplaced) {
    const std::string dir = folder();
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (dir + "/fifo.link").c_str()), 0);
    const struct {
        std::string target;
        bool direct;
    } kCases[] = {{dir + "/new.glb", false}, {"-", true}, {dir + "/fifo", true}, {dir + "/fifo.link", true}};
    for (const auto &c : kCases) {
        OutputFile out;
        std::string error;
        // No reader holds the FIFO here, so open() has to return without waiting for one.
        ASSERT_TRUE(out.open(c.target, error)) << c.target << ": " << error;
        EXPECT_EQ(out.writes_directly(), c.direct) << c.target;
    }
}

TEST(Files, SameFileAsAnyInput) {
    const std::string dir = folder();
    std::ofstream(dir + "/a.lwo") << "a";
    std::ofstream(dir + "/b.lwo") << "b";
    ASSERT_EQ(symlink("a.lwo", (dir + "/alias.lwo").c_str()), 0);
    // a.lwo comes second, so finding it through the alias means looking past the first input.
    const std::vector<std::string> inputs = {dir + "/b.lwo", dir + "/a.lwo"};
    // The answer is the input's path as listed, not the target's spelling.
    EXPECT_EQ(same_file_as_any_input(dir + "/alias.lwo", inputs), dir + "/a.lwo");
    EXPECT_EQ(same_file_as_any_input(dir + "/./b.lwo", inputs), dir + "/b.lwo");
    EXPECT_EQ(same_file_as_any_input(dir + "/new.lwo", inputs), "");
    EXPECT_EQ(same_file_as_any_input("-", inputs), "");
}

}  // namespace

#endif
