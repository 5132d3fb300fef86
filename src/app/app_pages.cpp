#include "app/app_pages.h"

#include "screens/connection_log_screen.h"
#include "screens/file_manager_screen.h"
#include "screens/gesture_guide_screen.h"
#include "screens/mobile_host_screen.h"
#include "screens/remote_assist_screen.h"
#include "screens/remote_desktop_screen.h"
#include "screens/placeholder_page.h"
#include "screens/router_error_page.h"

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

template <typename Page> PageMaker page()
{
    return {[](const PageRequest& request) -> QWidget* { return new Page(request.parent); }, {}};
}

/// A page of one session: a new session id moves the page already shown.
template <typename Page> PageMaker sessionPage()
{
    return {[](const PageRequest& request) -> QWidget* {
                return new Page(request.match.param(u"sessionId"_s), request.parent);
            },
            [](QWidget* page, const RouteMatch& match) {
                static_cast<Page*>(page)->setSessionId(match.param(u"sessionId"_s));
            }};
}

PageMaker placeholder(RoutePage page)
{
    return {[page](const PageRequest& request) -> QWidget* {
                return new PlaceholderPage(page, request.match.location, request.parent);
            },
            {}};
}

} // namespace

PageTable appPages(const PlatformCapabilities& platform)
{
    return {
        {RoutePage::myDevices, placeholder(RoutePage::myDevices)},
        {RoutePage::deviceDetail, placeholder(RoutePage::deviceDetail)},
        {RoutePage::remoteAssist,
         {[platform](const PageRequest& request) -> QWidget* {
              return new RemoteAssistScreen(request.parent, platform);
          },
          {}}},
        {RoutePage::wake, placeholder(RoutePage::wake)},
        {RoutePage::settings, placeholder(RoutePage::settings)},
        {RoutePage::profile, placeholder(RoutePage::profile)},
        {RoutePage::addressBook, placeholder(RoutePage::addressBook)},
        {RoutePage::remoteDesktop, sessionPage<RemoteDesktopScreen>()},
        {RoutePage::fileManager, sessionPage<FileManagerScreen>()},
        {RoutePage::accountLogin, placeholder(RoutePage::accountLogin)},
        {RoutePage::accountRegister, placeholder(RoutePage::accountRegister)},
        {RoutePage::mobileHost,
         {[platform](const PageRequest& request) -> QWidget* {
              return new MobileHostScreen(platform, request.parent);
          },
          {}}},
        {RoutePage::gestureGuide, page<GestureGuideScreen>()},
        {RoutePage::connectionLog, page<ConnectionLogScreen>()},
        {RoutePage::unattendedSetup, placeholder(RoutePage::unattendedSetup)},
        {RoutePage::error,
         {[](const PageRequest& request) -> QWidget* {
              Navigator* navigator = &request.navigator;
              return new RouterErrorPage(
                  request.match.location, [navigator] { navigator->go(u"/"_s); }, request.parent);
          },
          {}}},
    };
}

} // namespace tessivo
