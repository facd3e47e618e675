// A test fixture holding one runner from a fresh generator, as the tool starts, with files in a
// scratch folder of its own.
#pragma once

#include "batch_test_support.h"
#include "random.h"
#include "runner.h"
#include "script.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

namespace batchtest {

class TRunnerTest : public ::testing::Test {
protected:
    // Runs script text on the runner, with every file name taken relative to the scratch folder.
    bool Run(const std::string& text)
    {
        batch::TScript script = batch::ParseScript(text);
        EXPECT_TRUE(script.Errors.empty());
        for (batch::TCommand& command : script.Commands)
            if (!command.File.empty())
                command.File = dir / command.File;
        return runner.Run(script.Commands);
    }
    std::string Out() { return std::exchange(out, {}).str(); }
    std::string Err() { return std::exchange(err, {}).str(); }

    TScratchDir dir;
    std::ostringstream out, err;
    batch::TRunner runner{out, err};
};

} // namespace batchtest
