#pragma once

#include "core/blocking_queue.h"
#include "core/launcher_message.h"
#include "core/window_reply.h"

namespace fzw {

using LauncherToGuiQueue = BlockingQueue<LauncherMessage>;
using GuiToLauncherQueue = BlockingQueue<WindowReply>;

}  // namespace fzw
