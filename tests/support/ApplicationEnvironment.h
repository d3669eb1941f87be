// One application object for the whole GoogleTest program, as in the updater; a test file
// registers it once with ::testing::AddGlobalTestEnvironment.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport
{

class ApplicationEnvironment : public ::testing::Environment
{
public:
    explicit ApplicationEnvironment(std::string name) : name_(std::move(name)) {}
    void SetUp() override { application_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { application_.reset(); }

private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    std::unique_ptr<QApplication> application_;
};

} // namespace testsupport
