/*
 * Derives the wake helper's path from the runner's folder; cleanPath folds away the "..".
 */
#include "app/app_entry.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace tessivo {

QString wakeHelperPath(const QString& runnerDir)
{
    return QDir::cleanPath(runnerDir + u"/../Helpers/tessivo-wake-helper"_s);
}

} // namespace tessivo
