/*
 * Gives the runner a callback that builds the Process and then the app on it. The pointer is
 * declared outside, so the Process lasts until runApplication has returned.
 */
#include <memory>

#include "app/process.h"
#include "app/rendering_path.h"
#include "app/vorka_app.h"
#include "platform/runner.h"
#include "vorka_build_config.h"

int main(int argc, char** argv) {
  std::unique_ptr<vorka::app::Process> process;
  return vorka::platform::runApplication(
      argc, argv,
      [&process](vorka::platform::Platform& p) {
        process = std::make_unique<vorka::app::Process>(p, vorka::build::kStartURL,
                                                        vorka::build::kChatServiceConfigured);
        return std::make_unique<vorka::app::VorkaApp>(*process);
      },
      vorka::app::chooseRenderingPath);
}
