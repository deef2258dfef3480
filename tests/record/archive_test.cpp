#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "record/TArchive.h"
#include "record/TDocumentId.h"

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(Archive, PathFollowsFromTheIdAlone) {
    TArchive archive("/srv/archive/");
    EXPECT_EQ(archive.PathFor("20270104-ABCDEFGHJK"), "/srv/archive/2027/01/04/20270104-ABCDEFGHJK.pdf");
    EXPECT_EQ(TArchive::RelativePathFor("20261231-0123456789"), "2026/12/31/20261231-0123456789.pdf");
    EXPECT_THROW(archive.PathFor("../../etc/passwd"), EArchiveError);
    EXPECT_THROW(archive.PathFor("20270104-abcdefghjk"), EArchiveError);
}

TEST(Archive, KnowsSha256) {
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Stored through an unnamed file, and through a hidden named one as on a file system without them.
class ArchiveStore : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { TArchive::UseUnnamedFiles(GetParam()); }
    void TearDown() override { TArchive::UseUnnamedFiles(true); }
};

TEST_P(ArchiveStore, StoresOwnerOnlyAndNeverReplaces) {
    const std::string root = testsupport::TempDir(GetParam() ? "archive-store-unnamed" : "archive-store-named") + "/archive";
    TArchive archive(root);
    const std::string id = NewDocumentId({2027, 1, 4});
    const std::string pdf = "%PDF-1.7\n" + std::string(100000, 'x') + "\n%%EOF\n";

    const mode_t old = ::umask(0);
    const std::string hash = archive.Store(id, pdf);
    ::umask(old);
    EXPECT_EQ(hash, Sha256Hex(pdf));
    const std::string path = archive.PathFor(id);
    EXPECT_EQ(testsupport::ReadFile(path), pdf);
    EXPECT_EQ(ModeOf(path), 0600u);
    for (const std::string& folder : {root, root + "/2027", root + "/2027/01", root + "/2027/01/04"})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    // Nothing else was left in the folder (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/2027/01/04"), {}), 1);

    // The same copy again (a rerun): kept, its hash returned.
    EXPECT_EQ(archive.Store(id, pdf), hash);
    // Another copy under the same ID: refused, the first stays.
    EXPECT_THROW(archive.Store(id, pdf + "changed"), EArchiveError);
    EXPECT_EQ(testsupport::ReadFile(path), pdf);
    EXPECT_THROW(archive.Store("20270104-bad", pdf), EArchiveError);
}

INSTANTIATE_TEST_SUITE_P(Files, ArchiveStore, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST(Archive, TellsACopyThatIsThereFromOneMissingOrAltered) {
    const std::string root = testsupport::TempDir("archive-verify");
    TArchive archive(root);
    const std::string kept = NewDocumentId({2027, 1, 4}), gone = NewDocumentId({2027, 1, 4}),
                      changed = NewDocumentId({2027, 1, 5}), linked = NewDocumentId({2027, 1, 5});
    std::map<std::string, std::string> hashes;
    for (const auto& id : {kept, gone, changed, linked}) hashes[id] = archive.Store(id, "%PDF " + id);
    ::unlink(archive.PathFor(gone).c_str());
    std::ofstream(archive.PathFor(changed), std::ios::app) << " ";
    ::unlink(archive.PathFor(linked).c_str());
    ::symlink(archive.PathFor(kept).c_str(), archive.PathFor(linked).c_str());

    EXPECT_EQ(archive.Verify(kept, hashes[kept]).State, TArchiveState::Ok);
    EXPECT_EQ(archive.Verify(gone, hashes[gone]).State, TArchiveState::Missing);
    const TArchiveCheck altered = archive.Verify(changed, hashes[changed]);
    EXPECT_EQ(altered.State, TArchiveState::Altered);
    EXPECT_EQ(altered.Sha256, Sha256Hex("%PDF " + changed + " "));
    // A link to another copy is not the copy, even where it points to a good file.
    EXPECT_EQ(archive.Verify(linked, hashes[linked]).State, TArchiveState::Altered);
}

}  // namespace
