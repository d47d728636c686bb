#pragma once

#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/platform.h"

namespace vorka::platform {

using AppFactory = std::function<std::unique_ptr<App>(Platform& platform)>;

/// Starts the platform's application runner: makes the platform's services,
/// the app from `makeApp`, and runs until the app quits. Returns 0 once it
/// has quit, and 1 when it could not start at all (no display), after one
/// line on standard error that says how to fix it.
int runApplication(int argc, char** argv, const AppFactory& makeApp);

}  // namespace vorka::platform
