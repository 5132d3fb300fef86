/*
 * Cancelling sets the flag and closes whatever HTTP client is attached at that moment.
 */
#include "services/file_transfer_cancel.h"

#include "platform/http_client.h"

namespace tessivo {

void FileTransferCancel::cancel()
{
    m_cancelled = true;
    if (m_client) {
        m_client->close(true);
    }
}

} // namespace tessivo
