// The in-process back end as the application reaches it: a module loaded on first use.

#include <gtest/gtest.h>

#include "app/core/engine.h"
#include "app/core/in_process_module.h"

namespace tavisk {
namespace {

TEST(EngineModuleLoaderTest, LoadsTheModuleOnFirstUseAndRunsTheLibraryThroughIt) {
    const auto backend = module_backend(TAVISK_MODULE_FILE);
    ASSERT_TRUE(backend->available());
    const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, backend);
    const std::string version = engine.version();
    EXPECT_NE(version, "Unknown");
    EXPECT_FALSE(version.empty());
    // A refused connection on the loopback address: the library's own error comes back through
    // the module as the engine's.
    try {
        engine.extract_info("http://127.0.0.1:9/clip.mp4");
        ADD_FAILURE() << "analysed an address nobody answers";
    } catch (const ExtractionError& error) {
        EXPECT_NE(std::string(error.what()).find("onnection"), std::string::npos) << error.what();
    }
}

TEST(EngineModuleLoaderTest, AMissingModuleLeavesTheBackEndUnavailable) {
    const auto backend = module_backend("/nonexistent/tavisk_ytdlp.so");
    EXPECT_FALSE(backend->available());
    const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, backend);
    EXPECT_EQ(engine.version(), "Unknown");
    EXPECT_THROW(engine.extract_info("http://127.0.0.1:9/clip.mp4"), ExtractionError);
}

}  // namespace
}  // namespace tavisk
