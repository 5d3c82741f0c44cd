#include "host/line.h"

#include <algorithm>

namespace host {

void StoreConnectSpeed(LineBlock* block, uint32_t speed) {
  block->BaudRate = static_cast<int16_t>(static_cast<uint16_t>(std::min<uint32_t>(speed, 65535)));
}

}  // namespace host
