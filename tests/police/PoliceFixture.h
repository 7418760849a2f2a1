#pragma once

#include "app/StartUpUnit.h"
#include "police/OptionUnit.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tavrel::test {

// A program folder with the simulated reader installed as libtermb.so and
// the process's start-up objects made on it.
class PoliceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so", dir.File("libtermb.so"));
        // The program works in its data folder: the library leaves its
        // files in the current one.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
        startUp = std::make_unique<TStartUp>(dir.Path());
    }
    void TearDown() override {
        startUp.reset();
        std::filesystem::current_path(previous);
    }

    void Card(const std::string& extra = "") {
        WriteFile(dir.File("termb-sim.ini"), "[Card]\nName=张三\nSex=男\nNation=汉\n"
                                             "Birthday=19800101\nAddress=北京市东城区1号\n"
                                             "IDCode=11010119800101001X\n" +
                                                 extra);
    }
    void SetOption(const std::string& port, bool savePhoto = false,
                   const std::string& photoPath = "/") {
        PoliceOption->Assign({port, savePhoto, photoPath});
    }
    std::string Log() const;

    TempDir dir;
    std::filesystem::path previous;
    std::unique_ptr<TStartUp> startUp;
};

} // namespace tavrel::test
