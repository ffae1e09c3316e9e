// File and path utilities: deleting, moving, both copy forms and their partial-destination rules,
// renaming aside, directory trees, file information, the program's folder, text and time helpers.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fail_read.h"
#include "fdio.h"
#include "global.h"
#include "scratch_dir.h"
#include "update_config.h"

namespace {

// Runs the function in a child whose files may grow to at most nLimit bytes (writes beyond fail
// with EFBIG) and returns what the function returned, or -100 when the child did not finish.
template <typename Fn>
int RunWithFileSizeLimit(rlim_t nLimit, Fn fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {nLimit, nLimit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(101);
        _exit(fn());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -100;
    return WEXITSTATUS(status);
}

typedef int (*PFN_COPY3)(const char*, const char*, int);
typedef int (*PFN_COPY2)(const char*, const char*);
const PFN_COPY3 kCopy3 = CopyFile;
const PFN_COPY2 kCopy2 = CopyFile;

TEST(DeleteFile, missing_path_counts_as_deleted_but_not_for_safe_delete)
{
    ScratchDir dir;
    std::string missing = dir.File("absent");
    EXPECT_EQ(1, DeleteFile(missing.c_str()));
    EXPECT_FALSE(SafeDeleteFile(missing.c_str()));
    EXPECT_EQ(0, DeleteFile(nullptr));
    EXPECT_FALSE(SafeDeleteFile(nullptr));

    std::string a = dir.File("a"), b = dir.File("b");
    WriteWholeFile(a, "1");
    WriteWholeFile(b, "2");
    EXPECT_EQ(1, DeleteFile(a.c_str()));
    EXPECT_TRUE(SafeDeleteFile(b.c_str()));
    EXPECT_FALSE(PathExists(a));
    EXPECT_FALSE(PathExists(b));
}

TEST(DeleteFile, failed_unlink_gives_0_and_safe_delete_still_true_after_setting_the_file_bits)
{
    ScratchDir dir;
    std::string sub = dir.File("sub");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    EXPECT_EQ(0, DeleteFile(sub.c_str())) << "unlink refuses a directory";
    EXPECT_TRUE(SafeDeleteFile(sub.c_str()));
    EXPECT_TRUE(PathExists(sub));
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), PermissionBits(sub));
}

TEST(MoveFile, replaces_the_destination_and_opens_the_bits)
{
    ScratchDir dir;
    std::string src = dir.File("src"), dst = dir.File("dst");
    WriteWholeFile(src, "new");
    WriteWholeFile(dst, "old content");
    ASSERT_EQ(0, chmod(src.c_str(), 0400));
    EXPECT_EQ(1, MoveFile(src.c_str(), dst.c_str()));
    EXPECT_FALSE(PathExists(src));
    EXPECT_EQ("new", ReadWholeFile(dst));
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), PermissionBits(dst));
    EXPECT_EQ(0, MoveFile(src.c_str(), dst.c_str())) << "source gone";
    EXPECT_EQ(0, MoveFile(nullptr, dst.c_str()));
    EXPECT_EQ(0, MoveFile(dst.c_str(), nullptr));
}

// The two copy forms, each against new, existing and empty cases.
TEST(CopyFile, new_destination_gets_0600_and_the_whole_content_with_either_form)
{
    ScratchDir dir;
    UmaskScope mask(0);
    std::string content(10000, 'x');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    for (const std::string& data : {content, std::string()}) {
        std::string src = dir.File("src"), d3 = dir.File("d3"), d2 = dir.File("d2");
        WriteWholeFile(src, data);
        unlink(d3.c_str());
        unlink(d2.c_str());
        EXPECT_EQ(1, kCopy3(src.c_str(), d3.c_str(), 1));
        EXPECT_EQ(1, kCopy2(src.c_str(), d2.c_str()));
        EXPECT_EQ(data, ReadWholeFile(d3));
        EXPECT_EQ(data, ReadWholeFile(d2));
        EXPECT_EQ(static_cast<int>(UPDATE_MODE_PRIVATE), PermissionBits(d3));
        EXPECT_EQ(static_cast<int>(UPDATE_MODE_PRIVATE), PermissionBits(d2));
    }
}

TEST(CopyFile, three_argument_form_respects_the_flag_on_an_existing_destination)
{
    ScratchDir dir;
    std::string src = dir.File("src"), dst = dir.File("dst");
    WriteWholeFile(src, "short");
    WriteWholeFile(dst, "a much longer old content");
    ASSERT_EQ(0, chmod(dst.c_str(), 0640));
    EXPECT_EQ(0, kCopy3(src.c_str(), dst.c_str(), 1));
    EXPECT_EQ("a much longer old content", ReadWholeFile(dst));
    EXPECT_EQ(1, kCopy3(src.c_str(), dst.c_str(), 0));
    EXPECT_EQ("short", ReadWholeFile(dst)) << "truncated, then overwritten";
    EXPECT_EQ(0640, PermissionBits(dst)) << "an overwritten file keeps its bits";
}

TEST(CopyFile, two_argument_form_replaces_an_existing_destination_with_a_new_file)
{
    ScratchDir dir;
    UmaskScope mask(0);
    std::string src = dir.File("src"), dst = dir.File("dst");
    WriteWholeFile(src, "short");
    WriteWholeFile(dst, "a much longer old content");
    ASSERT_EQ(0, chmod(dst.c_str(), 0444));
    EXPECT_EQ(1, kCopy2(src.c_str(), dst.c_str()));
    EXPECT_EQ("short", ReadWholeFile(dst));
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_PRIVATE), PermissionBits(dst));
}

TEST(CopyFile, missing_source_and_null_arguments_give_0_and_create_nothing)
{
    ScratchDir dir;
    std::string src = dir.File("absent"), dst = dir.File("dst");
    EXPECT_EQ(0, kCopy3(src.c_str(), dst.c_str(), 0));
    EXPECT_EQ(0, kCopy2(src.c_str(), dst.c_str()));
    EXPECT_FALSE(PathExists(dst));
    EXPECT_EQ(0, kCopy3(nullptr, dst.c_str(), 0));
    EXPECT_EQ(0, kCopy3(dst.c_str(), nullptr, 0));
    EXPECT_EQ(0, kCopy2(nullptr, dst.c_str()));
    EXPECT_EQ(0, kCopy2(dst.c_str(), nullptr));
}

// A source that is no regular file (a directory) is refused at its open: neither form touches the
// destination.
TEST(CopyFile, folder_source_is_refused_before_either_form_makes_a_destination)
{
    ScratchDir dir;
    std::string d3 = dir.File("d3"), d2 = dir.File("d2");
    EXPECT_EQ(0, kCopy3(dir.Path().c_str(), d3.c_str(), 0));
    EXPECT_FALSE(PathExists(d3));
    EXPECT_EQ(0, kCopy2(dir.Path().c_str(), d2.c_str()));
    EXPECT_FALSE(PathExists(d2));
}

// The same after part of the data was copied.
TEST(CopyFile, read_error_mid_copy_removes_or_leaves_the_partial_destination)
{
    ScratchDir dir;
    std::string src = dir.File("src"), d3 = dir.File("d3"), d2 = dir.File("d2");
    WriteWholeFile(src, std::string(3 * fdio::COPY_PIECE_SIZE + 100, 'r'));
    {
        FailReadScope failSecond(2);
        EXPECT_EQ(0, kCopy3(src.c_str(), d3.c_str(), 0));
    }
    EXPECT_FALSE(PathExists(d3));
    {
        FailReadScope failSecond(2);
        EXPECT_EQ(0, kCopy2(src.c_str(), d2.c_str()));
    }
    EXPECT_EQ(std::string(fdio::COPY_PIECE_SIZE, 'r'), ReadWholeFile(d2)) << "the first piece stays";
}

TEST(CopyFile, write_failure_fails_and_follows_each_forms_partial_destination_rule)
{
    ScratchDir dir;
    std::string src = dir.File("src"), d3 = dir.File("d3"), d2 = dir.File("d2");
    WriteWholeFile(src, std::string(20000, 'q'));
    EXPECT_EQ(0, RunWithFileSizeLimit(6000, [&] { return kCopy3(src.c_str(), d3.c_str(), 0); }));
    EXPECT_FALSE(PathExists(d3)) << "partial destination removed";
    EXPECT_EQ(0, RunWithFileSizeLimit(6000, [&] { return kCopy2(src.c_str(), d2.c_str()); }));
    ASSERT_TRUE(PathExists(d2)) << "partial destination left";
    EXPECT_EQ(6000u, ReadWholeFile(d2).size());
}

// Copying a file onto itself must not truncate it before reading it.
TEST(CopyFile, copy_onto_itself_keeps_the_content)
{
    ScratchDir dir;
    std::string path = dir.File("same"), link = dir.File("link");
    WriteWholeFile(path, "precious");
    ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
    EXPECT_EQ(0, kCopy3(path.c_str(), path.c_str(), 0));
    EXPECT_EQ(0, kCopy3(path.c_str(), link.c_str(), 0));
    EXPECT_EQ("precious", ReadWholeFile(path));
    EXPECT_EQ(1, kCopy2(path.c_str(), path.c_str()));
    EXPECT_EQ("precious", ReadWholeFile(path));
}

TEST(RenameFile, takes_the_first_free_or_freeable_candidate)
{
    ScratchDir dir;
    std::string path = dir.File("name");
    WriteWholeFile(path, "current");
    WriteWholeFile(path + ".1vt", "stale");
    EXPECT_TRUE(RenameFile(path.c_str()));
    EXPECT_FALSE(PathExists(path));
    EXPECT_EQ("current", ReadWholeFile(path + ".1vt"));

    // Candidates that cannot be deleted (non-empty folders) are skipped.
    WriteWholeFile(path, "next");
    for (int d = 1; d <= 3; ++d) {
        std::string cand = path + "." + std::to_string(d) + "vt";
        unlink(cand.c_str());
        ASSERT_EQ(0, mkdir(cand.c_str(), 0700));
        WriteWholeFile(cand + "/keep", "k");
    }
    EXPECT_TRUE(RenameFile(path.c_str()));
    EXPECT_EQ("next", ReadWholeFile(path + ".4vt"));
}

TEST(RenameFile, gives_false_without_touching_the_file_when_no_candidate_fits)
{
    ScratchDir dir;
    std::string path = dir.File("name");
    WriteWholeFile(path, "stays");
    for (int d = 1; d <= 9; ++d) {
        std::string cand = path + "." + std::to_string(d) + "vt";
        ASSERT_EQ(0, mkdir(cand.c_str(), 0700));
        WriteWholeFile(cand + "/keep", "k");
    }
    EXPECT_FALSE(RenameFile(path.c_str()));
    EXPECT_EQ("stays", ReadWholeFile(path));
    EXPECT_FALSE(RenameFile(nullptr));

    // A candidate longer than 259 characters is refused, never cut.
    // A 255-character path gives 259-character candidates and still works.
    for (size_t nLen : {size_t(255), size_t(256)}) {
        std::string name = dir.File(std::string(nLen - dir.Path().size() - 1, 'n'));
        ASSERT_EQ(nLen, name.size());
        WriteWholeFile(name, "long");
        EXPECT_EQ(nLen == 255, RenameFile(name.c_str())) << nLen;
        EXPECT_EQ(nLen == 255 ? "<missing>" : "long", ReadWholeFile(name));
    }
}

TEST(CreateDirectoryTree, creates_every_missing_level_with_the_folder_bits)
{
    ScratchDir dir;
    UmaskScope mask(022);
    std::string deep = dir.File("a/b/c");
    EXPECT_EQ(0, CreateDirectoryTree(deep.c_str()));
    EXPECT_EQ(2, GetFileType(deep.c_str()));
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FOLDER), PermissionBits(dir.File("a")));
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FOLDER), PermissionBits(dir.File("a/b")));
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FOLDER), PermissionBits(deep));
    EXPECT_EQ(0, CreateDirectoryTree(deep.c_str())) << "an existing path is success";
}

TEST(CreateDirectoryTree, refuses_what_it_cannot_or_must_not_create)
{
    ScratchDir dir;
    std::string file = dir.File("file");
    WriteWholeFile(file, "x");
    EXPECT_EQ(0, CreateDirectoryTree(file.c_str())) << "an existing file counts as present";
    EXPECT_EQ(1, GetFileType(file.c_str()));
    EXPECT_EQ(-1, CreateDirectoryTree((file + "/sub").c_str())) << "parent is a file";
    EXPECT_EQ(-1, CreateDirectoryTree("no_such_relative_name_xyz"));
    EXPECT_FALSE(PathExists("no_such_relative_name_xyz"));
    EXPECT_EQ(-1, CreateDirectoryTree(nullptr));

    std::string tooLong = dir.File("p/" + std::string(300, 'q'));
    EXPECT_EQ(-1, CreateDirectoryTree(tooLong.c_str()));
    EXPECT_FALSE(PathExists(dir.File("p"))) << "nothing is created for a refused path";
}

TEST(FileType, links_and_special_files_are_not_usable)
{
    ScratchDir dir;
    std::string file = dir.File("f"), sub = dir.File("d"), dlink = dir.File("dl"), flink = dir.File("fl");
    std::string fifo = dir.File("fifo"), sock = dir.File("sock");
    WriteWholeFile(file, "x");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    ASSERT_EQ(0, symlink(sub.c_str(), dlink.c_str()));
    ASSERT_EQ(0, symlink(file.c_str(), flink.c_str()));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof(addr.sun_path));
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));

    const struct { std::string path; int type; } cases[] = {
        {file, 1}, {sub, 2}, {dlink, 0}, {flink, 0}, {fifo, 0}, {sock, 0}, {"/dev/null", 0},
        {dir.File("absent"), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type, GetFileType(c.path.c_str())) << c.path;
        EXPECT_EQ(c.type, VtGetFileType(c.path.c_str())) << c.path;
    }
    close(s);
    EXPECT_EQ(0, GetFileType(nullptr));
}

TEST(FileLength, sizes_and_failures)
{
    ScratchDir dir;
    std::string empty = dir.File("e"), data = dir.File("d");
    WriteWholeFile(empty, "");
    WriteWholeFile(data, std::string(5000, 'z'));
    EXPECT_EQ(0, GetFileLength(empty.c_str()));
    EXPECT_EQ(5000, GetFileLength(data.c_str()));
    EXPECT_EQ(5000, GetFileSize(data.c_str()));
    EXPECT_EQ(-1, GetFileLength(dir.File("absent").c_str()));
    EXPECT_EQ(-1, GetFileSize(nullptr));
}

// A sparse file costs no space: the largest size an int holds, and one byte more (refused).
TEST(FileLength, sizes_beyond_an_int_are_refused_not_wrapped)
{
    ScratchDir dir;
    std::string path = dir.File("big");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 0x7FFFFFFFL));
    EXPECT_EQ(0x7FFFFFFF, GetFileLength(path.c_str()));
    ASSERT_EQ(0, ftruncate(fd, 0x80000000L));
    EXPECT_EQ(-1, GetFileLength(path.c_str()));
    ASSERT_EQ(0, ftruncate(fd, 0x100000005L));
    EXPECT_EQ(-1, GetFileSize(path.c_str())) << "not 5";
    close(fd);
}

TEST(FileTime, modification_time_of_the_path_itself_in_local_time)
{
    ScratchDir dir;
    std::string file = dir.File("f"), link = dir.File("l");
    WriteWholeFile(file, "x");
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
    const time_t tFile = 1237112430, tLink = 1000000000;
    struct timespec times[2] = {{tFile, 0}, {tFile, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    times[0].tv_sec = times[1].tv_sec = tLink;
    ASSERT_EQ(0, utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW));

    for (const auto& c : {std::make_pair(file, tFile), std::make_pair(link, tLink)}) {
        tm expected = {}, got = {};
        ASSERT_NE(nullptr, localtime_r(&c.second, &expected));
        EXPECT_TRUE(GetFileLastModifiedTime(c.first.c_str(), &got));
        EXPECT_EQ(c.second, mktime(&got)) << c.first;
        EXPECT_EQ(expected.tm_year, got.tm_year);
        EXPECT_EQ(expected.tm_hour, got.tm_hour);
    }
    tm t = {};
    EXPECT_FALSE(GetFileLastModifiedTime(dir.File("absent").c_str(), &t));
    EXPECT_FALSE(GetFileLastModifiedTime(nullptr, &t));
    EXPECT_FALSE(GetFileLastModifiedTime(file.c_str(), nullptr));
}

TEST(AppPath, folder_of_the_running_program_without_trailing_slash)
{
    char self[1024] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::string expected(self);
    expected.resize(expected.rfind('/'));
    char buffer[VT_APP_PATH_SIZE];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(1, VtGetAppPath(buffer));
    EXPECT_EQ(expected, std::string(buffer));
    EXPECT_EQ(0, VtGetAppPath(nullptr));
}

TEST(TextHelpers, strlwr_changes_only_letters_and_stricmp_ignores_case)
{
    char text[] = "AbC-09_xY!\x80Z";
    EXPECT_EQ(text, strlwr(text));
    EXPECT_STREQ("abc-09_xy!\x80z", text);
    EXPECT_EQ(0, stricmp("TXUPD", "txupd"));
    EXPECT_LT(stricmp("abc", "ABD"), 0);
    EXPECT_GT(stricmp("b", "A"), 0);
    EXPECT_NE(0, stricmp("TXUPD ", "txupd"));
}

TEST(SystemTime, fields_are_converted_and_others_kept)
{
    tagVTSYSTEMTIME st = {2009, 3, 0, 15, 10, 20, 30, 0};
    tm t;
    memset(&t, 0, sizeof(t));
    t.tm_yday = 77;
    t.tm_isdst = -1;
    SystemTimeToTm(&st, &t);
    EXPECT_EQ(109, t.tm_year);
    EXPECT_EQ(2, t.tm_mon);
    EXPECT_EQ(0, t.tm_wday);
    EXPECT_EQ(15, t.tm_mday);
    EXPECT_EQ(10, t.tm_hour);
    EXPECT_EQ(20, t.tm_min);
    EXPECT_EQ(30, t.tm_sec);
    EXPECT_EQ(77, t.tm_yday);
    EXPECT_EQ(-1, t.tm_isdst);
}

TEST(Commit, fsync_result_is_passed_on)
{
    ScratchDir dir;
    std::string path = dir.File("f");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, mycommit(fd));
    close(fd);
    EXPECT_EQ(-1, mycommit(fd));
}

TEST(RemoveDirectoryRecursively, removes_nothing)
{
    ScratchDir dir;
    std::string sub = dir.File("sub");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    WriteWholeFile(sub + "/f", "x");
    RemoveDirectoryRecursively(&sub[0]);
    EXPECT_EQ("x", ReadWholeFile(sub + "/f"));
}

} // namespace
