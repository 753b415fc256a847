/*
 * One static mutex, created on first use, backs every lock returned.
 */
#include "internal/provider/backup_lock.h"

namespace provider {

std::unique_lock<std::mutex> lockBackupWrites() {
  static std::mutex mu;
  return std::unique_lock<std::mutex>(mu);
}

}  // namespace provider
