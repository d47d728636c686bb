#pragma once

#include <memory>

#include "platform/application.h"
#include "platform/dialogs.h"

namespace vorka::web {

/// Shows `dialog` over the topmost content of the key window; shows nothing
/// and returns false when there is no key window or it has no root content.
bool presentOnTop(platform::Application& application,
                  std::shared_ptr<platform::AlertController> dialog);

}  // namespace vorka::web
