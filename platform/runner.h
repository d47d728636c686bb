#pragma once

#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/platform.h"

namespace vorka::platform {

using AppFactory = std::function<std::unique_ptr<App>(Platform& platform)>;

/// Starts the platform's application runner: makes the platform's services,
/// the app from `makeApp`, and runs until the app quits. Returns the exit
/// status.
int runApplication(int argc, char** argv, const AppFactory& makeApp);

}  // namespace vorka::platform
