/*
 * Reads an enrollment reply: the id must be non-empty, else WakeFormatError, and the token is read
 * as required text.
 */
#include "models/wake_enrollment.h"

#include "models/wake_record_read.h"

namespace tessivo {

WakeEnrollment WakeEnrollment::fromJson(const Json& object)
{
    WakeEnrollment enrollment;
    enrollment.agentId = wake_read::requiredId(object);
    enrollment.token = json::requiredString(object, "token");
    return enrollment;
}

} // namespace tessivo
