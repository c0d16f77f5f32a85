#include <algorithm>

#include "platform/db/internal.h"

namespace db {

using namespace Firebird;

namespace {

constexpr unsigned segmentSize = 32768;

// Closes the BLOB after its reads or writes; on any failure the handle is still released once.
void finish(IBlob* blob, Status& st) {
    if (!st.failed()) blob->close(&st);  // success releases it
    if (st.failed()) {
        Error e = st.error();
        blob->release();
        throw e;
    }
}

}  // namespace

std::string readBlob(IAttachment* attachment, ITransaction* transaction, ISC_QUAD id) {
    Status st;
    IBlob* blob = attachment->openBlob(&st, transaction, &id, 0, nullptr);
    st.check();
    std::string bytes;
    char buffer[segmentSize];
    for (;;) {
        unsigned got = 0;
        int result = blob->getSegment(&st, sizeof buffer, buffer, &got);
        if (st.failed()) break;
        bytes.append(buffer, got);
        if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT) break;
    }
    finish(blob, st);
    return bytes;
}

ISC_QUAD writeBlob(IAttachment* attachment, ITransaction* transaction, std::string_view bytes) {
    Status st;
    ISC_QUAD id{};
    IBlob* blob = attachment->createBlob(&st, transaction, &id, 0, nullptr);
    st.check();
    for (std::size_t at = 0; at < bytes.size() && !st.failed(); at += segmentSize) {
        unsigned n = static_cast<unsigned>(std::min<std::size_t>(segmentSize, bytes.size() - at));
        blob->putSegment(&st, n, bytes.data() + at);
    }
    finish(blob, st);
    return id;
}

}  // namespace db
