/*
 * Builds the table that maps each route page to the function that constructs its screen and, for
 * some pages, one that hands a screen already shown the parameters of a new location. Three
 * helpers cover the common shapes: a screen built from its parent alone, a session screen keyed by
 * the sessionId path parameter, and the account screen in a fixed mode carrying the redirect query
 * value. Makers that need the platform capabilities capture their own copy by value. The router
 * calls make when it builds a page and update when the same route shows again at another location.
 */
#include "app/app_pages.h"

#include "screens/account_auth_screen.h"
#include "screens/address_book_screen.h"
#include "screens/connection_log_screen.h"
#include "screens/device_detail_screen.h"
#include "screens/file_manager_screen.h"
#include "screens/gesture_guide_screen.h"
#include "screens/mobile_host_screen.h"
#include "screens/my_devices_screen.h"
#include "screens/remote_assist_screen.h"
#include "screens/remote_desktop_screen.h"
#include "screens/profile_screen.h"
#include "screens/router_error_page.h"
#include "screens/settings_screen.h"
#include "screens/unattended_setup_screen.h"
#include "screens/wake_screen.h"

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// No update function, so any change of location rebuilds the page.
template <typename Page> PageMaker page()
{
    return {[](const PageRequest& request) -> QWidget* { return new Page(request.parent); }, {}};
}

/// A page of one session: a new session id moves the page already shown.
template <typename Page> PageMaker sessionPage()
{
    // The router calls update only on a page built for the same route page, so the page there was
    // made by this maker and the static_cast holds.
    return {[](const PageRequest& request) -> QWidget* {
                return new Page(request.match.param(u"sessionId"_s), request.parent);
            },
            [](QWidget* page, const RouteMatch& match) {
                static_cast<Page*>(page)->setSessionId(match.param(u"sessionId"_s));
            }};
}

// The mode is captured by value, so login and registration share this helper with separate
// lambdas; redirect is read only at build time and there is no update, so a new redirect rebuilds
// the screen.
PageMaker authPage(AccountAuthMode mode)
{
    return {[mode](const PageRequest& request) -> QWidget* {
                return new AccountAuthScreen(mode, request.match.queryValue(u"redirect"_s),
                                             request.parent);
            },
            {}};
}

} // namespace

PageTable appPages(const PlatformCapabilities& platform)
{
    // The filter reaches a shown screen through update, so a location that differs only in its
    // filter keeps the screen and its state instead of rebuilding it.
    return {
        {RoutePage::myDevices,
         {[](const PageRequest& request) -> QWidget* {
              return new MyDevicesScreen(request.match.query.value(u"filter"_s), request.parent);
          },
          [](QWidget* page, const RouteMatch& match) {
              static_cast<MyDevicesScreen*>(page)->setFilter(match.query.value(u"filter"_s));
          }}},
        {RoutePage::deviceDetail,
         {[](const PageRequest& request) -> QWidget* {
              // No update: another key means a new detail screen.
              return new DeviceDetailScreen(request.match.param(u"key"_s), request.parent);
          },
          {}}},
        {RoutePage::remoteAssist,
         {[platform](const PageRequest& request) -> QWidget* {
              return new RemoteAssistScreen(request.parent, platform);
          },
          {}}},
        {RoutePage::wake,
         {[platform](const PageRequest& request) -> QWidget* {
              return new WakeScreen(request.parent, platform);
          },
          {}}},
        {RoutePage::settings,
         {[platform](const PageRequest& request) -> QWidget* {
              // Like the filter above, a new section is handed to the shown settings screen rather
              // than rebuilding it.
              return new SettingsScreen(request.match.query.value(u"section"_s), request.parent,
                                        platform);
          },
          [](QWidget* page, const RouteMatch& match) {
              static_cast<SettingsScreen*>(page)->setSection(match.query.value(u"section"_s));
          }}},
        {RoutePage::profile,
         {[platform](const PageRequest& request) -> QWidget* {
              return new ProfileScreen(platform, request.parent);
          },
          {}}},
        {RoutePage::addressBook, page<AddressBookScreen>()},
        {RoutePage::remoteDesktop, sessionPage<RemoteDesktopScreen>()},
        {RoutePage::fileManager, sessionPage<FileManagerScreen>()},
        {RoutePage::accountLogin, authPage(AccountAuthMode::login)},
        {RoutePage::accountRegister, authPage(AccountAuthMode::registration)},
        {RoutePage::mobileHost,
         {[platform](const PageRequest& request) -> QWidget* {
              return new MobileHostScreen(platform, request.parent);
          },
          {}}},
        {RoutePage::gestureGuide, page<GestureGuideScreen>()},
        {RoutePage::connectionLog, page<ConnectionLogScreen>()},
        {RoutePage::unattendedSetup, page<UnattendedSetupScreen>()},
        {RoutePage::error,
         {[](const PageRequest& request) -> QWidget* {
              // The navigator is captured by address because the request is a temporary inside the
              // router's makePage; a capture of the request itself would dangle once make returns.
              Navigator* navigator = &request.navigator;
              return new RouterErrorPage(
                  request.match.location, [navigator] { navigator->go(u"/"_s); }, request.parent);
          },
          {}}},
    };
}

} // namespace tessivo
