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

// The program's own copy, carrying the solver scripts as the publisher's does, and the back end
// that imports from it. Made once for every test here: the interpreter starts once per process
// and reads the archive it imported from for as long as it runs.
const std::shared_ptr<InProcessBackend>& own_copy_backend() {
    static const test::TempDir dir;
    static const auto backend = [] {
        const auto own = dir / "yt-dlp";
        test::write_file(own, test::zip_application("2099.01.02", true));
        auto made = module_backend(TAVISK_MODULE_FILE);
        made->import_first_from(own);
        return made;
    }();
    return backend;
}

TEST(EngineModuleZipappTest, TheProgramsOwnCopyIsImportedBeforeTheSystemsLibrary) {
    const auto& backend = own_copy_backend();
    ASSERT_TRUE(backend->available());
    const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, backend);
    EXPECT_EQ(engine.version(), "2099.01.02");
}

// The solver scripts are found where the library itself would import them from: the own copy,
// not the system's packages, which have none.
TEST(EngineModuleZipappTest, TheSolverScriptsOfTheOwnCopyAreFound) {
    const auto& backend = own_copy_backend();
    ASSERT_TRUE(backend->available());
    const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, backend);
    EXPECT_EQ(engine.script_support(), (js_runtime::ScriptSupport{"2099.01.02", true, true}));
}

}  // namespace
}  // namespace tavisk
