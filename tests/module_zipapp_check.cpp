// The in-process back end with the program's own yt-dlp: in a process of its own, as the
// interpreter starts once per process and the other module checks start it with the system's
// library.

#include <gtest/gtest.h>

#include "app/core/engine.h"
#include "app/core/in_process_module.h"

#include "test_support.h"
#include "ytdlp_release_fixture.h"

namespace tavisk {
namespace {

TEST(EngineModuleZipappTest, TheProgramsOwnCopyIsImportedBeforeTheSystemsLibrary) {
    const test::TempDir dir;
    const auto own = dir / "yt-dlp";
    test::write_file(own, test::zip_application("2099.01.02"));
    const auto backend = module_backend(TAVISK_MODULE_FILE);
    backend->import_first_from(own);
    ASSERT_TRUE(backend->available());
    const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, backend);
    EXPECT_EQ(engine.version(), "2099.01.02");
}

}  // namespace
}  // namespace tavisk
