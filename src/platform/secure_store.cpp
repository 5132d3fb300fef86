/*
 * Tells whether a captured exception is an AppError carrying the keychain-unavailable code; a null
 * pointer or any other exception gives false.
 */
#include "platform/secure_store.h"

#include "models/app_error.h"

namespace tessivo {

bool isSecureStoreUnavailable(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const AppError& e) {
        return e.code() == QString::fromLatin1(kSecureStoreUnavailable);
    } catch (...) {
    }
    return false;
}

} // namespace tessivo
