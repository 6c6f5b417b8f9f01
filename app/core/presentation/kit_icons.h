/*
 * Names the glyphs and declares the helpers that draw them. A glyph is a bare character code, and
 * each helper builds on the one before: the family gives a font, the font draws a pixmap, and
 * pixmaps fill icons and labels. Choose by how long the result must stay right: anything made from
 * a QColor keeps that colour for good, while the label made from an accent changes with the theme.
 */
#pragma once

// Icons of the kit: glyphs of the Material icon font (Debian's fonts-material-design-icons-iconfont),
// drawn in any colour and size.
//
//     button->setIcon(KitIcons::icon(icons::kSearch, AppTheme::current().appBarIcon, 20));
//     auto *glyph = KitIcons::label(icons::kSchool, 36, color, parent);
//
// Without the font the glyphs are missing but nothing fails.

#include <QColor>
#include <QFont>
#include <QIcon>

// Declared only, to keep the widget headers out of each file that wants an icon; code that calls
// methods on a returned label includes QLabel itself.
class QLabel;
class QWidget;

namespace veltra::theme {
// A scoped enum declared without a type is based on int, so it can be passed by value before its
// enumerators are known. The full definition must keep that same base, or the two declarations
// conflict.
enum class Accent;
}

namespace veltra::presentation {

using IconGlyph = char16_t;

namespace icons {
// Stands for "no glyph". It still yields a transparent pixmap of the requested size, so a label
// made with it keeps its place in a layout.
inline constexpr IconGlyph kNone = 0;
// The codes below lie in Unicode's private use area, U+E000 to U+F8FF. Each therefore fits a
// single UTF-16 unit, which is why one QChar is enough to draw it, and none has a meaning outside
// the icon font. IconGlyph is only an alias of char16_t, so the compiler accepts any character
// code here: a mistyped value shows up as a different or absent glyph, not as an error. Check a
// new entry by looking at it in the font file that is actually loaded.
inline constexpr IconGlyph kDashboard = 0xe871;
inline constexpr IconGlyph kSpaceDashboard = 0xe66b;
inline constexpr IconGlyph kDomain = 0xe7ee;
inline constexpr IconGlyph kApartment = 0xea40;
inline constexpr IconGlyph kCloudQueue = 0xe2c2;
inline constexpr IconGlyph kAutoAwesome = 0xe65f;
inline constexpr IconGlyph kPersonAdd = 0xef65;
inline constexpr IconGlyph kSchool = 0xe80c;
inline constexpr IconGlyph kGroups = 0xf233;
inline constexpr IconGlyph kCoPresent = 0xeaf0;
inline constexpr IconGlyph kBadge = 0xea67;
inline constexpr IconGlyph kHowToReg = 0xe174;
inline constexpr IconGlyph kWallet = 0xe850;
inline constexpr IconGlyph kPayments = 0xef63;
inline constexpr IconGlyph kWork = 0xe943;
inline constexpr IconGlyph kGavel = 0xe90e;
inline constexpr IconGlyph kVerifiedUser = 0xe8e8;
inline constexpr IconGlyph kTaskAlt = 0xe2e6;
inline constexpr IconGlyph kEvent = 0xe878;
inline constexpr IconGlyph kCalendarMonth = 0xebcc;
inline constexpr IconGlyph kLocalLibrary = 0xe54b;
inline constexpr IconGlyph kMenuBook = 0xea19;
inline constexpr IconGlyph kCreditCard = 0xe870;
inline constexpr IconGlyph kCardMembership = 0xe8f7;
inline constexpr IconGlyph kWorkspacePremium = 0xe7af;
inline constexpr IconGlyph kInventory = 0xe1a1;
inline constexpr IconGlyph kBus = 0xe530;
inline constexpr IconGlyph kVisitors = 0xe572;
inline constexpr IconGlyph kCampaign = 0xef49;
inline constexpr IconGlyph kForum = 0xe0bf;
inline constexpr IconGlyph kSupportAgent = 0xf0e2;
inline constexpr IconGlyph kInsights = 0xf092;
inline constexpr IconGlyph kSettings = 0xe8b8;
inline constexpr IconGlyph kPerson = 0xe7fd;
inline constexpr IconGlyph kPersonOutline = 0xe7ff;
inline constexpr IconGlyph kAssignmentTurnedIn = 0xe862;
inline constexpr IconGlyph kEditNote = 0xe745;
inline constexpr IconGlyph kAssignment = 0xe85d;
inline constexpr IconGlyph kGrading = 0xea4f;
inline constexpr IconGlyph kSchedule = 0xe8b5;
inline constexpr IconGlyph kNotifications = 0xe7f4;
inline constexpr IconGlyph kNotificationsNone = 0xe7f5;
inline constexpr IconGlyph kChat = 0xe0b7;
inline constexpr IconGlyph kChatOutline = 0xe0cb;
inline constexpr IconGlyph kChildCare = 0xeb41;
inline constexpr IconGlyph kFamily = 0xf1a2;
inline constexpr IconGlyph kAccountBalance = 0xe84f;
inline constexpr IconGlyph kManageSearch = 0xf02f;
inline constexpr IconGlyph kFactCheck = 0xf0c5;
inline constexpr IconGlyph kLogout = 0xe9ba;
inline constexpr IconGlyph kMenu = 0xe5d2;
inline constexpr IconGlyph kMenuOpen = 0xe9bd;
inline constexpr IconGlyph kSearch = 0xe8b6;
inline constexpr IconGlyph kLightMode = 0xe518;
inline constexpr IconGlyph kDarkMode = 0xe51c;
inline constexpr IconGlyph kPalette = 0xe40a;
inline constexpr IconGlyph kArrowBack = 0xe5c4;
inline constexpr IconGlyph kChevronLeft = 0xe5cb;
inline constexpr IconGlyph kChevronRight = 0xe5cc;
inline constexpr IconGlyph kFirstPage = 0xe5dc;
inline constexpr IconGlyph kLastPage = 0xe5dd;
inline constexpr IconGlyph kRefresh = 0xe5d5;
inline constexpr IconGlyph kErrorOutline = 0xe001;
inline constexpr IconGlyph kWifiOff = 0xe648;
inline constexpr IconGlyph kInbox = 0xe156;
inline constexpr IconGlyph kAdd = 0xe145;
inline constexpr IconGlyph kCheckCircle = 0xe86c;
inline constexpr IconGlyph kCancel = 0xe5c9;
inline constexpr IconGlyph kWarning = 0xf083;
inline constexpr IconGlyph kInfo = 0xe88f;
inline constexpr IconGlyph kClose = 0xe5cd;
inline constexpr IconGlyph kFilterList = 0xe152;
inline constexpr IconGlyph kViewColumn = 0xe8ec;
inline constexpr IconGlyph kArrowUp = 0xe5d8;
inline constexpr IconGlyph kArrowDown = 0xe5db;
inline constexpr IconGlyph kTrendingUp = 0xe8e5;
inline constexpr IconGlyph kTrendingDown = 0xe8e3;
inline constexpr IconGlyph kExpandMore = 0xe5cf;
inline constexpr IconGlyph kReceipt = 0xef6e;
inline constexpr IconGlyph kSavings = 0xe2eb;
inline constexpr IconGlyph kAccountCircle = 0xe853;
inline constexpr IconGlyph kSync = 0xe627;
inline constexpr IconGlyph kCloudOff = 0xe2c1;
inline constexpr IconGlyph kDescription = 0xe873;
inline constexpr IconGlyph kHourglass = 0xe88b;
inline constexpr IconGlyph kShield = 0xe9e0;
inline constexpr IconGlyph kStore = 0xe8d1;
inline constexpr IconGlyph kToday = 0xe8df;
inline constexpr IconGlyph kSearchOff = 0xea76;
inline constexpr IconGlyph kPsychology = 0xea4a;
inline constexpr IconGlyph kSmartToy = 0xf06c;
inline constexpr IconGlyph kHelpOutline = 0xe8fd;
inline constexpr IconGlyph kClass = 0xe86e;
inline constexpr IconGlyph kChecklist = 0xe6b1;
inline constexpr IconGlyph kPendingActions = 0xf1bb;
inline constexpr IconGlyph kAdminPanel = 0xef3d;
inline constexpr IconGlyph kPointOfSale = 0xf17e;
inline constexpr IconGlyph kLibraryBooks = 0xe02f;
inline constexpr IconGlyph kAnalytics = 0xef3e;
inline constexpr IconGlyph kBarChart = 0xe26b;
inline constexpr IconGlyph kQueryStats = 0xe4fc;
inline constexpr IconGlyph kTune = 0xe429;
} // namespace icons

// A set of static functions, never needing an instance. Nothing but the family name is cached:
// each call for a pixmap, icon or label draws anew, so code that paints often should hold on to
// the result.
class KitIcons
{
public:
    // The icon font's family, loaded on first use.
    static QString family();
    // The size is in pixels, not points, so a glyph written as text matches a pixmap made with the
    // same number.
    static QFont font(int pixelSize);
    // For painting a glyph as text; pair it with font(), since in an ordinary font these codes
    // have no defined shape. Empty for kNone.
    static QString text(IconGlyph glyph);
    // `pixelSize` is the logical size. With the default ratio a request for 20 stores 40 by 40
    // pixels and still takes up 20 by 20 in a layout. Pass 1.0 where the stored size must equal
    // the requested one.
    static QPixmap pixmap(IconGlyph glyph, const QColor &color, int pixelSize, qreal devicePixelRatio = 2.0);
    // Holds two pictures, the normal one and one at 0.4 alpha for disabled widgets. Both are drawn
    // now, so after a theme switch the icon has to be made and set again; kitThemeIcon avoids
    // that.
    static QIcon icon(IconGlyph glyph, const QColor &color, int pixelSize = 20);
    // A label showing only the glyph.
    static QLabel *label(IconGlyph glyph, int pixelSize, const QColor &color, QWidget *parent = nullptr);
    // A label showing only the glyph in a theme accent, redrawn when the theme changes.
    static QLabel *label(IconGlyph glyph, int pixelSize, theme::Accent accent, QWidget *parent = nullptr);
};

} // namespace veltra::presentation
