#pragma once
// The dialog layer in one include: what program code uses.

#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_map.h"
#include "platform/ui/post_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/types.h"
#include "platform/ui/wnd.h"
