#include "platform/mac_host_input.h"

#include "utils/debug_log.h"

namespace tessivo {

using namespace Qt::StringLiterals;

// Every event is posted at the HID event tap. The scripts read their numbers
// from sys.argv ("-c" takes argv[0]), never from their own text.

const QString MacHostInput::mainDisplaySizeScript = uR"py(import Quartz
b = Quartz.CGDisplayBounds(Quartz.CGMainDisplayID())
print(int(b.size.width), int(b.size.height))
)py"_s;

const QString MacHostInput::displayBoundsScript = uR"py(import sys
import Quartz
index = int(sys.argv[1])
err, ids, count = Quartz.CGGetActiveDisplayList(32, None, None)
if err != 0 or index < 0 or index >= count:
    sys.exit(1)
b = Quartz.CGDisplayBounds(ids[index])
print(int(b.origin.x), int(b.origin.y), int(b.size.width), int(b.size.height))
)py"_s;

const QString MacHostInput::clickScript = uR"py(import sys
import time
import Quartz
p = (float(sys.argv[1]), float(sys.argv[2]))
move = Quartz.CGEventCreateMouseEvent(None, Quartz.kCGEventMouseMoved, p, Quartz.kCGMouseButtonLeft)
if move is None:
    sys.stderr.write("ERROR: Cannot create CGEvent - accessibility permission likely denied\n")
    sys.exit(1)
Quartz.CGEventPost(Quartz.kCGHIDEventTap, move)
time.sleep(0.02)
Quartz.CGEventPost(Quartz.kCGHIDEventTap, Quartz.CGEventCreateMouseEvent(None, Quartz.kCGEventLeftMouseDown, p, Quartz.kCGMouseButtonLeft))
time.sleep(0.05)
Quartz.CGEventPost(Quartz.kCGHIDEventTap, Quartz.CGEventCreateMouseEvent(None, Quartz.kCGEventLeftMouseUp, p, Quartz.kCGMouseButtonLeft))
print("OK: clicked at (%s, %s)" % p)
)py"_s;

const QString MacHostInput::rightClickScript = uR"py(import sys
import time
import Quartz
p = (float(sys.argv[1]), float(sys.argv[2]))
Quartz.CGEventPost(Quartz.kCGHIDEventTap, Quartz.CGEventCreateMouseEvent(None, Quartz.kCGEventMouseMoved, p, Quartz.kCGMouseButtonRight))
time.sleep(0.02)
Quartz.CGEventPost(Quartz.kCGHIDEventTap, Quartz.CGEventCreateMouseEvent(None, Quartz.kCGEventRightMouseDown, p, Quartz.kCGMouseButtonRight))
time.sleep(0.05)
Quartz.CGEventPost(Quartz.kCGHIDEventTap, Quartz.CGEventCreateMouseEvent(None, Quartz.kCGEventRightMouseUp, p, Quartz.kCGMouseButtonRight))
)py"_s;

const QString MacHostInput::dragScript = uR"py(import sys
import time
import Quartz
sx, sy, ex, ey = (float(a) for a in sys.argv[1:5])
def post(kind, x, y):
    Quartz.CGEventPost(Quartz.kCGHIDEventTap, Quartz.CGEventCreateMouseEvent(None, kind, (x, y), Quartz.kCGMouseButtonLeft))
post(Quartz.kCGEventMouseMoved, sx, sy)
time.sleep(0.02)
post(Quartz.kCGEventLeftMouseDown, sx, sy)
for i in range(1, 11):
    t = i / 10.0
    post(Quartz.kCGEventLeftMouseDragged, sx + (ex - sx) * t, sy + (ey - sy) * t)
    time.sleep(0.02)
post(Quartz.kCGEventLeftMouseUp, ex, ey)
)py"_s;

const QString MacHostInput::scrollScript = uR"py(import sys
import Quartz
lines = int(sys.argv[1])
Quartz.CGEventPost(Quartz.kCGHIDEventTap, Quartz.CGEventCreateScrollWheelEvent(None, Quartz.kCGScrollEventUnitLine, 1, lines))
)py"_s;

MacHostInput::MacHostInput(ProcessRunner& runner, std::chrono::milliseconds toolTimeLimit)
    : m_runner(runner), m_toolTimeLimit(toolTimeLimit)
{
}

QString MacHostInput::formatNumber(double value)
{
    // QString::number always uses the C locale.
    return QString::number(value, 'g', 12);
}

namespace {

std::optional<QList<int>> parseIntegers(const QByteArray& output, qsizetype count)
{
    const QList<QByteArray> parts = output.simplified().split(' ');
    if (parts.size() != count) {
        return std::nullopt;
    }
    QList<int> values;
    for (const QByteArray& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
        values.append(value);
    }
    return values;
}

} // namespace

std::optional<QSizeF> MacHostInput::parseMainDisplaySize(const QByteArray& output)
{
    const auto values = parseIntegers(output, 2);
    if (!values || values->at(0) <= 0 || values->at(1) <= 0) {
        return std::nullopt;
    }
    return QSizeF(values->at(0), values->at(1));
}

std::optional<QRectF> MacHostInput::parseDisplayBounds(const QByteArray& output)
{
    const auto values = parseIntegers(output, 4);
    if (!values || values->at(2) <= 0 || values->at(3) <= 0) {
        return std::nullopt;
    }
    return QRectF(values->at(0), values->at(1), values->at(2), values->at(3));
}

QString MacHostInput::keystrokeScript(const QString& text)
{
    QString escaped = text;
    escaped.replace(u"\\"_s, u"\\\\"_s);
    escaped.replace(u"\""_s, u"\\\""_s);
    return u"tell application \"System Events\" to keystroke \""_s + escaped + u"\""_s;
}

QCoro::Task<ProcessResult> MacHostInput::runTool(const QString& program,
                                                 const QStringList& arguments,
                                                 std::optional<QByteArray> standardInput)
{
    ProcessRunOptions options;
    options.standardInput = std::move(standardInput);
    options.timeLimit = m_toolTimeLimit;
    co_return co_await m_runner.run(program, arguments, std::move(options));
}

QCoro::Task<ProcessResult> MacHostInput::runScript(const QString& script,
                                                   const QStringList& arguments)
{
    QStringList all{u"-c"_s, script};
    all.append(arguments);
    co_return co_await runTool(pythonPath, all);
}

QCoro::Task<std::optional<QRectF>> MacHostInput::readDisplayBounds(std::optional<int> display)
{
    if (!display) {
        const ProcessResult result = co_await runScript(mainDisplaySizeScript, QStringList());
        if (!result.succeeded()) {
            co_return std::nullopt;
        }
        const auto size = parseMainDisplaySize(result.standardOutput);
        if (!size) {
            co_return std::nullopt;
        }
        co_return QRectF(QPointF(0, 0), *size);
    }
    const QStringList arguments{QString::number(*display)};
    const ProcessResult result = co_await runScript(displayBoundsScript, arguments);
    if (!result.succeeded()) {
        co_return std::nullopt;
    }
    co_return parseDisplayBounds(result.standardOutput);
}

QCoro::Task<bool> MacHostInput::doClick(QPointF point)
{
    const QStringList arguments{formatNumber(point.x()), formatNumber(point.y())};
    const ProcessResult result = co_await runScript(clickScript, arguments);
    if (result.succeeded()) {
        debugPrint(tags::app,
                   u"_macMouseClick: "_s + QString::fromUtf8(result.standardOutput).trimmed());
    } else {
        debugPrint(tags::app, u"_macMouseClick FAILED: exit="_s + QString::number(result.exitCode) +
                                  u" stderr="_s + QString::fromUtf8(result.standardError));
    }
    co_return result.succeeded();
}

QCoro::Task<bool> MacHostInput::doRightClick(QPointF point)
{
    const QStringList arguments{formatNumber(point.x()), formatNumber(point.y())};
    const ProcessResult result = co_await runScript(rightClickScript, arguments);
    co_return result.succeeded();
}

QCoro::Task<bool> MacHostInput::doDrag(QPointF from, QPointF to)
{
    const QStringList arguments{formatNumber(from.x()), formatNumber(from.y()),
                                formatNumber(to.x()), formatNumber(to.y())};
    const ProcessResult result = co_await runScript(dragScript, arguments);
    co_return result.succeeded();
}

QCoro::Task<bool> MacHostInput::doScroll(int lines)
{
    const QStringList arguments{QString::number(lines)};
    const ProcessResult result = co_await runScript(scrollScript, arguments);
    co_return result.succeeded();
}

QCoro::Task<bool> MacHostInput::doTypeText(const QString& text)
{
    const QStringList arguments{u"-e"_s, keystrokeScript(text)};
    const ProcessResult result = co_await runTool(osascriptPath, arguments);
    co_return result.succeeded();
}

QCoro::Task<std::optional<QString>> MacHostInput::readClipboardText()
{
    const ProcessResult result = co_await runTool(pbpastePath, QStringList());
    if (!result.succeeded()) {
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(result.standardOutput);
}

QCoro::Task<bool> MacHostInput::writeClipboardText(const QString& text)
{
    const ProcessResult result = co_await runTool(pbcopyPath, QStringList(), text.toUtf8());
    co_return result.succeeded();
}

QCoro::Task<bool> MacHostInput::doWakeDisplay()
{
    const QStringList arguments{u"-u"_s, u"-t"_s, u"1"_s};
    const ProcessResult result = co_await runTool(caffeinatePath, arguments);
    co_return result.succeeded();
}

QCoro::Task<bool> MacHostInput::doOpenSettingsPane(HostSettingsPane pane)
{
    const QString address =
        pane == HostSettingsPane::Accessibility
            ? u"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"_s
            : u"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"_s;
    const QStringList arguments{address};
    const ProcessResult result = co_await runTool(openPath, arguments);
    co_return result.succeeded();
}

} // namespace tessivo
