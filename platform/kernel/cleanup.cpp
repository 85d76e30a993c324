#include "platform/kernel/cleanup.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/base/status.h"

namespace {

struct Entry {
    void* object;
    csys_cleanupDestructFn destruct;
};
using Entries = std::vector<Entry>;

// Lists are short (a handful of kernel objects per operation); room for these many entries is
// taken at the first push so that later pushes rarely allocate.
constexpr size_t kInitialRoom = 8;

int32_t runGuarded(const Entry& entry) noexcept {
    try {
        return entry.destruct(entry.object);
    } catch (...) {
        return CSYS_STATUS_FAILURE;
    }
}

}  // namespace

int32_t csys_cleanupPush_(csys_cleanupList* list, void* object, csys_cleanupDestructFn destruct) {
    int32_t status = CSYS_STATUS_OK;
    if (list == nullptr || object == nullptr || destruct == nullptr) {
        status = CSYS_STATUS_INVALID_ARGUMENT;
    } else {
        try {
            if (list->entries_ == nullptr) {
                // The list takes the vector over only after reserve has succeeded; if reserve
                // throws, the unique_ptr frees it and entries_ stays null.
                auto entries = std::make_unique<Entries>();
                entries->reserve(kInitialRoom);
                list->entries_ = entries.release();
            }
            static_cast<Entries*>(list->entries_)->push_back(Entry{object, destruct});
        } catch (...) {
            status = CSYS_STATUS_OUT_OF_MEMORY;
        }
    }
    if (status < 0 && object != nullptr && destruct != nullptr) {
        runGuarded(Entry{object, destruct});
    }
    return status;
}

int32_t csys_cleanupExecute_(csys_cleanupList* list) {
    if (list == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    int32_t first = CSYS_STATUS_OK;
    // Pop before running, so that a destruct function that registers more work is safe.
    while (list->entries_ != nullptr) {
        // Read again on each pass, because a destruct function may execute this same list and so
        // free the vector.
        auto* entries = static_cast<Entries*>(list->entries_);
        if (entries->empty()) {
            std::unique_ptr<Entries> owned(entries);
            list->entries_ = nullptr;
            break;
        }
        const Entry entry = entries->back();
        entries->pop_back();
        const int32_t status = runGuarded(entry);
        // Statuses -3, 0, -5 in run order give -3, and the later entries still run.
        if (status < 0 && first >= 0) {
            first = status;
        }
    }
    return first;
}

int32_t csys_memory_copy(void* dst, const void* src, size_t bytes) {
    if (bytes == 0) {
        return CSYS_STATUS_OK;
    }
    if (dst == nullptr || src == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    std::memmove(dst, src, bytes);
    return CSYS_STATUS_OK;
}
