/*
 * Draws ID cards and runs the screens around them, from choosing people to printing, saving and
 * checking their cards. paintIdCard is the one drawing routine, shared by the on-screen widget and
 * the print document, so both follow the same layout. The generator turns the people it lists into
 * card maps and pushes them with the preview route; the preview screen takes such a list, adds the
 * school's name and address when the school is found, and only then enables its buttons. The
 * verification screen stands apart and shows the outcome of one lookup at a time. Work that
 * finishes later reaches a screen through a QPointer and stops if the screen is gone.
 */
#include "features/id_cards/presentation/id_card_screens.h"

#include "core/forms/form_fields.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/pdf_saving.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/id_cards/data/id_card_verifier.h"
#include "features/structure/presentation/structure_pickers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/presentation/teacher_providers.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"
#include "core/presentation/kit_theme_icon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::id_cards {

namespace {

const QString kIdCardPreviewRoute = QStringLiteral("/dashboard/id-cards/preview");
// The card's own units, 54 wide by 86 high. The coordinates in paintIdCard are in these units, and
// the print layout uses the same two numbers to fit a card into its cell, so changing them moves
// both.
constexpr qreal kIdCardW = 54.0;
constexpr qreal kIdCardH = 86.0;

QString idCardValue(const IdCardData &data, const QString &key)
{
    return data.value(key);
}

// An unset school and an empty one both give nullopt, so callers need a single check.
std::optional<QString> idCardSchool(providers::ProviderContainer &container)
{
    if (auto effective = container.read(auth::effectiveSchoolIdProvider); effective && !effective->isEmpty()) {
        return effective;
    }
    return std::nullopt;
}

// "Class 5 - A" by the names of the class and section; the stored values only when no name is known.
QString idCardClassText(const IdCardData &data)
{
    // The generator adds the two name keys only when the names are known, and value() falls back
    // only when a key is absent. With className "Class 5" and no section the text is "Class 5";
    // with only a section "A" it is "A".
    const QString klass = data.value(QStringLiteral("className"), data.value(QStringLiteral("class")));
    const QString section = data.value(QStringLiteral("sectionName"), data.value(QStringLiteral("section")));
    if (klass.isEmpty()) {
        return section;
    }
    return section.isEmpty() ? klass : klass + QStringLiteral(" - ") + section;
}

} // namespace

// Draws one side of a card at the top left of rect, as large as fits, and gives the painter back
// in the state it came in. The smaller of the two scales is used so that the card keeps its shape:
// a rect of 214 by 342 gives min(3.963, 3.977) = 3.963, and a thin strip below the card stays
// unpainted.
void paintIdCard(QPainter &p, const QRectF &rect, const IdCardData &data, bool front)
{
    // Cards are printed, so they keep the light theme's colours whatever the application shows.
    const auto &paper = theme::AppTheme::lightTheme();
    p.save();
    p.translate(rect.topLeft());
    const qreal s = std::min(rect.width() / kIdCardW, rect.height() / kIdCardH);
    p.scale(s, s);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, kIdCardW, kIdCardH), 3, 3);
    p.fillPath(outline, paper.surface);
    p.setPen(QPen(paper.outline, 0.3));
    p.drawPath(outline);
    // The clip comes after the border, which it would otherwise cut to half its width, and before
    // the header band, whose square corners would otherwise stick out past the rounded outline.
    p.setClipPath(outline);
    QFont font(theme::AppTheme::fontFamily());
    // Type sizes are in the card's own units as a screen at 96 dots per inch draws them, whatever the device:
    // a PDF page (1200 dots per inch) or a printer draws the card as the screen shows it.
    const qreal dotsPerInch = p.device() && p.device()->logicalDpiY() > 0 ? p.device()->logicalDpiY() : 96.0;
    auto setFont = [&](qreal size, bool bold = false, bool italic = false) {
        // Dividing by the device's resolution cancels the one Qt multiplies by. Size 3.2 stays 3.2
        // points at 96 dots per inch and becomes 0.256 points at 1200, and both come out about
        // 4.27 units high on the card.
        font.setPointSizeF(size * 96.0 / dotsPerInch);
        font.setBold(bold);
        font.setItalic(italic);
        p.setFont(font);
    };
    if (front) {
        p.fillRect(QRectF(0, 0, kIdCardW, 10), paper.primary);
        p.setPen(paper.onPrimary);
        setFont(3.2, true);
        // The school's own name, or nothing while it is not known: a card never carries a made-up school.
        const QString schoolName = idCardValue(data, QStringLiteral("schoolName"));
        // The metrics are given the painter's device so that the text is measured at the
        // resolution it is drawn with. A name wider than the band's inner 50 units ends in an
        // ellipsis.
        p.drawText(QRectF(2, 0, kIdCardW - 4, 10), Qt::AlignCenter,
                   QFontMetricsF(font, p.device()).elidedText(schoolName, Qt::ElideRight, kIdCardW - 4));
        p.fillRect(QRectF(17, 13, 20, 22), paper.surfaceContainerHigh);
        // A person's outline: head and shoulders.
        p.setPen(Qt::NoPen);
        p.setBrush(paper.onSurfaceVariant);
        p.drawEllipse(QRectF(23, 16, 8, 8));
        // Qt counts angles in sixteenths of a degree, so this is the upper half of the ellipse.
        // The shoulders end flat at y 33, inside the photograph box, which ends at 35.
        p.drawChord(QRectF(19.5, 25, 15, 16), 0, 180 * 16);
        p.setBrush(Qt::NoBrush);
        p.setPen(paper.onSurface);
        setFont(3.6, true);
        const QString name = idCardValue(data, QStringLiteral("name"));
        // The name sits under the photograph and clear of the line below it, descenders too.
        p.drawText(QRectF(2, 35, kIdCardW - 4, 6), Qt::AlignCenter, name.isEmpty() ? QStringLiteral("Unknown") : name);
        p.setPen(paper.primary);
        setFont(2.8);
        const QString type = idCardValue(data, QStringLiteral("type"));
        p.drawText(QRectF(2, 41.6, kIdCardW - 4, 4), Qt::AlignCenter, type.isEmpty() ? QStringLiteral("Student") : type);
        p.setPen(paper.onSurface);
        const QList<std::pair<QString, QString>> rows {
            {QStringLiteral("ID No:"), idCardValue(data, QStringLiteral("admissionNumber"))},
            {QStringLiteral("Class:"), idCardClassText(data)},
            {QStringLiteral("DOB:"), idCardValue(data, QStringLiteral("dob"))},
            {QStringLiteral("Blood Gp:"), idCardValue(data, QStringLiteral("bloodGroup"))}};
        // Four rows of 4 units run from 46 to 62, and the QR box starts at 86 - 18 - 3 = 65. A
        // fifth row would end at 66 and run into the code.
        qreal y = 46;
        for (const auto &[label, value] : rows) {
            setFont(2.5, true);
            p.drawText(QRectF(4, y, 14, 4), Qt::AlignLeft | Qt::AlignVCenter, label);
            setFont(2.5);
            p.drawText(QRectF(18, y, kIdCardW - 20, 4), Qt::AlignLeft | Qt::AlignVCenter, value);
            y += 4;
        }
        // The QR text holds the stored class and section values, not the names printed in the rows
        // above. A text that cannot be encoded leaves the card without a code, and the rest is
        // still drawn.
        const QImage qr = idCardQrImage(idCardQrPayload(data));
        if (!qr.isNull()) {
            // Quiet zone of two modules around the code on a white ground.
            const qreal side = 18;
            const QRectF box(3, kIdCardH - side - 3, side, side);
            p.fillRect(box, paper.surface);
            // The image has one pixel per module, so its width plus two modules on either side
            // fills the box. A code 29 modules wide gives 18 / 33 = 0.545 units per module, and
            // the image starts 1.09 units inside the box.
            const qreal module = side / (qr.width() + 4);
            p.drawImage(QRectF(box.x() + 2 * module, box.y() + 2 * module, qr.width() * module, qr.width() * module), qr);
        }
        p.setPen(QPen(paper.onSurface, 0.2));
        // The signature line and its caption keep to the right of the QR box, which ends at x 21.
        p.drawLine(QPointF(28, kIdCardH - 9), QPointF(50, kIdCardH - 9));
        setFont(2.2, false, true);
        p.drawText(QRectF(26, kIdCardH - 8, 26, 4), Qt::AlignCenter, QStringLiteral("Principal Signature"));
    } else {
        p.setPen(paper.onSurface);
        setFont(3.2, true);
        p.drawText(QRectF(0, 3, kIdCardW, 6), Qt::AlignCenter, QStringLiteral("Terms & Conditions"));
        p.setPen(QPen(paper.outlineVariant, 0.2));
        p.drawLine(QPointF(4, 10), QPointF(kIdCardW - 4, 10));
        p.setPen(paper.onSurface);
        setFont(2.4);
        p.drawText(QRectF(4, 12, kIdCardW - 8, 8), Qt::TextWordWrap, QStringLiteral("1. This card is property of the school."));
        p.drawText(QRectF(4, 20, kIdCardW - 8, 8), Qt::TextWordWrap, QStringLiteral("2. If found, please return to school address."));
        qreal y = 32;
        const QList<std::pair<QString, QString>> rows {
            {QStringLiteral("Parent Name:"), idCardValue(data, QStringLiteral("parentName"))},
            {QStringLiteral("Contact:"), idCardValue(data, QStringLiteral("contact"))},
            {QStringLiteral("Address:"), idCardValue(data, QStringLiteral("address"))}};
        for (const auto &[label, value] : rows) {
            setFont(2.2, true);
            p.drawText(QRectF(4, y, 17, 4), Qt::AlignLeft | Qt::AlignVCenter, label);
            setFont(2.4);
            // Each value stays on one line, cut at 28 units although its box is 30 wide, so a long
            // address ends in an ellipsis. The font must be set before measuring, because the
            // label above uses another size and weight.
            const QString shown = QFontMetricsF(font, p.device()).elidedText(value, Qt::ElideRight, kIdCardW - 26);
            p.drawText(QRectF(22, y, kIdCardW - 24, 4), Qt::AlignLeft | Qt::AlignVCenter, shown);
            y += 5;
        }
        const QString schoolAddress = idCardValue(data, QStringLiteral("schoolAddress"));
        // The address arrives with the school's record, after the card was first built. Until then
        // the whole line is left out, its label included.
        if (!schoolAddress.isEmpty()) {
            setFont(2.2);
            p.drawText(QRectF(2, kIdCardH - 10, kIdCardW - 4, 6), Qt::AlignCenter | Qt::TextWordWrap,
                       QStringLiteral("School Address: ") + schoolAddress);
        }
    }
    p.restore();
}

IdCardWidget::IdCardWidget(IdCardData data, bool showFront, QWidget *parent)
    : QWidget(parent)
    , m_data(std::move(data))
    , m_front(showFront)
{
    setObjectName(QStringLiteral("idCard"));
    // Four pixels for each card unit: 54 x 4 = 216 and 86 x 4 = 344. Another size should keep this
    // ratio, or paintIdCard leaves a strip of the widget empty.
    setFixedSize(216, 344);
}

// Replaces the whole map and schedules a repaint; nothing of the earlier card is kept, so the
// caller passes a complete one.
void IdCardWidget::setData(IdCardData data)
{
    m_data = std::move(data);
    update();
}

void IdCardWidget::setShowFront(bool showFront)
{
    m_front = showFront;
    update();
}

void IdCardWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // One pixel is kept free on each side so that the border is not cut off at the widget's edge.
    paintIdCard(painter, QRectF(rect()).adjusted(1, 1, -1, -1), m_data, m_front);
}

// ---- dashboard ----

IdCardDashboardScreen::IdCardDashboardScreen(IdCardNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("idCardDashboardScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("ID Cards"));
    auto *content = new QWidget(frame);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    auto *grid = new presentation::ResponsiveCardGrid(16, content);
    const QList<std::tuple<QString, QString, presentation::IconGlyph, QString>> cards {
        {QStringLiteral("Generate ID Cards"), QStringLiteral("idCardsGenerate"), presentation::icons::kBadge,
         QStringLiteral("/dashboard/id-cards/generate")},
        {QStringLiteral("QR Verification"), QStringLiteral("idCardsVerify"), presentation::icons::kVerifiedUser,
         QStringLiteral("/dashboard/id-cards/verify")}};
    for (const auto &card : cards) {
        // Each tile's handler captures its own copy of the route, because the list of cards is
        // gone once the constructor ends.
        const QString route = std::get<3>(card);
        auto *tile = new presentation::DashboardCard(std::get<0>(card), std::get<2>(card), theme::Accent::blue, grid);
        tile->setObjectName(std::get<1>(card));
        tile->setFocusPolicy(Qt::StrongFocus);
        connect(tile, &presentation::DashboardCard::tapped, this, [this, route] { m_navigation.go(route); });
        grid->addWidget(tile);
    }
    column->addWidget(grid);
    column->addStretch();
    frame->setBody(content);
}

// ---- generator ----

IdCardGeneratorScreen::IdCardGeneratorScreen(providers::ProviderContainer &container, IdCardNavigation navigation,
                                             QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("idCardGeneratorScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Generate ID Cards"));
    auto *body = new QWidget(frame);
    auto *row = new QHBoxLayout(body);
    auto *panel = new presentation::VeltraCard(body);
    panel->setFixedWidth(240);
    auto *side = new QVBoxLayout(panel->body());
    side->addWidget(new QLabel(QStringLiteral("Type"), panel));
    auto *type = new QComboBox(panel);
    type->setObjectName(QStringLiteral("idCardType"));
    type->addItems({QStringLiteral("Student"), QStringLiteral("Teacher"), QStringLiteral("Staff")});
    // Connected after the items are added: the first item changes the current text, and setFilter
    // would then run before m_studentFilters and m_list exist.
    connect(type, &QComboBox::currentTextChanged, this, [this](const QString &t) { setFilter(QStringLiteral("type"), t); });
    side->addWidget(type);
    auto *filters = new QLabel(QStringLiteral("Filters"), panel);
    filters->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
    side->addWidget(filters);
    m_studentFilters = new QWidget(panel);
    auto *studentFilters = new QVBoxLayout(m_studentFilters);
    studentFilters->setContentsMargins(0, 0, 0, 0);
    // The class and section picked by name from the school's structure (the filter holds their ids).
    structure::StructurePicker::Options pickerOptions;
    pickerOptions.noClass = QStringLiteral("All classes");
    pickerOptions.noSection = QStringLiteral("All sections");
    auto *picker = new structure::StructurePicker(m_container, pickerOptions, m_studentFilters);
    picker->classField()->setObjectName(QStringLiteral("idCardFilter_class"));
    picker->sectionField()->setObjectName(QStringLiteral("idCardFilter_section"));
    studentFilters->addWidget(picker->classField());
    studentFilters->addWidget(picker->sectionField());
    connect(picker, &structure::StructurePicker::changed, this, [this, picker] {
        // The class is stored directly and only the section goes through setFilter, so one change
        // in the picker rebuilds the list once, with both values already in place.
        m_filter.values.insert(QStringLiteral("class"), picker->classId());
        setFilter(QStringLiteral("section"), picker->sectionId());
    });
    side->addWidget(m_studentFilters);
    // A doubled ampersand shows as one "&" on a Qt button; a single one would mark a keyboard
    // shortcut.
    auto *previewAllButton = new QPushButton(QStringLiteral("Preview && Print"), panel);
    previewAllButton->setObjectName(QStringLiteral("idCardPreviewAll"));
    previewAllButton->setProperty("kind", QStringLiteral("primary"));
    connect(previewAllButton, &QPushButton::clicked, this, [this] { previewAll(); });
    side->addWidget(previewAllButton);
    side->addStretch();
    row->addWidget(panel);

    auto *listSide = new QVBoxLayout;
    m_message = new QLabel(body);
    m_message->setObjectName(QStringLiteral("idCardListMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    listSide->addWidget(m_message);
    m_list = new QListWidget(body);
    m_list->setObjectName(QStringLiteral("idCardList"));
    // Each item is an icon with two lines of text, so the view may measure one item and use its
    // size for the rest, which keeps long lists quick.
    m_list->setUniformItemSizes(true);
    listSide->addWidget(m_list, 1);
    auto *single = new QPushButton(QStringLiteral("Generate Single"), body);
    single->setObjectName(QStringLiteral("idCardGenerateSingle"));
    connect(single, &QPushButton::clicked, this, [this] { previewSingle(m_list->currentRow()); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { previewSingle(m_list->row(item)); });
    listSide->addWidget(single, 0, Qt::AlignRight);
    row->addLayout(listSide, 1);
    frame->setBody(body);

    QPointer<IdCardGeneratorScreen> self(this);
    // One generic handler serves five providers whose value types differ. It ignores both
    // arguments because rebuild() reads the current state itself, and it does nothing once the
    // screen has been destroyed.
    auto rebuild = [self](const auto &, const auto &) {
        if (self) {
            self->rebuild();
        }
    };
    m_subscriptions.push_back(m_container.listen(students::studentListProvider, rebuild, providers::ListenOptions {true},
                                                 [](std::exception_ptr) {}));
    m_subscriptions.push_back(m_container.listen(teachers::teacherListProvider, rebuild, providers::ListenOptions {true},
                                                 [](std::exception_ptr) {}));
    m_subscriptions.push_back(m_container.listen(staff::staffListProvider, rebuild, providers::ListenOptions {true},
                                                 [](std::exception_ptr) {}));
    // Class and section lists are watched too, since the names on student cards come from them and
    // may arrive after the students do.
    m_subscriptions.push_back(m_container.listen(structure::classListProvider, rebuild, providers::ListenOptions {true},
                                                 [](std::exception_ptr) {}));
    m_subscriptions.push_back(m_container.listen(structure::sectionListProvider, rebuild,
                                                 providers::ListenOptions {true}, [](std::exception_ptr) {}));
    // The first fill comes last in the constructor because it writes to m_message and m_list.
    this->rebuild();
}

IdCardGeneratorScreen::~IdCardGeneratorScreen() = default;

// Stores one filter value and refills the list. For teachers and staff the class and section
// fields are hidden but their values are kept, so they apply again when "Student" is chosen.
void IdCardGeneratorScreen::setFilter(const QString &key, const QString &value)
{
    m_filter.values.insert(key, value);
    m_studentFilters->setVisible(m_filter.values.value(QStringLiteral("type")) == QLatin1String("Student"));
    rebuild();
}

// Refills m_cards and the visible list from what the providers hold now. Cards, subtitles and list
// rows are added in step, and that order must hold: previewSingle uses a row number as an index
// into m_cards. The list's selection does not survive a rebuild.
void IdCardGeneratorScreen::rebuild()
{
    m_cards.clear();
    m_list->clear();
    const QString type = m_filter.values.value(QStringLiteral("type"));
    const QString school = idCardSchool(m_container).value_or(QString());
    QString error;
    bool loading = false;
    QStringList subtitles;
    if (type == QLatin1String("Student")) {
        const auto list = m_container.read(students::studentListProvider);
        // Loading counts only while there is no value at all, so a refresh keeps the earlier
        // people on screen. An error is tested first, and then no cards are listed even if an
        // earlier value exists.
        loading = list.isLoading() && !list.hasValue();
        if (list.hasError()) {
            error = list.error()->message();
        } else if (list.hasValue()) {
            // Copied into a QList because idCardStudents takes one; it then narrows the list by
            // school, archive flag, class and section.
            const QList<students::Student> all(list.valueOrPrevious()->begin(), list.valueOrPrevious()->end());
            const QHash<QString, QString> classNames = structure::classNamesById(m_container);
            const QHash<QString, QString> sectionNames = structure::sectionNamesById(m_container);
            for (const auto &s : idCardStudents(all, school, m_filter.values.value(QStringLiteral("class")),
                                                m_filter.values.value(QStringLiteral("section")))) {
                IdCardData card = studentIdCardData(s);
                // The card prints the class and section by name.
                if (classNames.contains(s.classId)) {
                    card.insert(QStringLiteral("className"), classNames.value(s.classId));
                }
                if (sectionNames.contains(s.sectionId)) {
                    card.insert(QStringLiteral("sectionName"), sectionNames.value(s.sectionId));
                }
                m_cards << card;
                subtitles << QStringLiteral("ID: ") + (s.admissionNumber.isEmpty() ? s.id : s.admissionNumber);
            }
        }
    } else if (type == QLatin1String("Teacher")) {
        const auto list = m_container.read(teachers::teacherListProvider);
        loading = list.isLoading() && !list.hasValue();
        if (list.hasError()) {
            error = list.error()->message();
        } else if (list.hasValue()) {
            for (const auto &t : *list.valueOrPrevious()) {
                m_cards << employeeIdCardData(t.id, t.employeeId, t.fullName().trimmed(), QStringLiteral("Teacher"), t.mobile, t.address);
                subtitles << QStringLiteral("ID: ") + (t.employeeId.isEmpty() ? t.id : t.employeeId);
            }
        }
    } else {
        // Any type other than "Student" and "Teacher" is handled as staff.
        const auto list = m_container.read(staff::staffListProvider);
        loading = list.isLoading() && !list.hasValue();
        if (list.hasError()) {
            error = list.error()->message();
        } else if (list.hasValue()) {
            for (const auto &s : *list.valueOrPrevious()) {
                m_cards << employeeIdCardData(s.id, s.employeeId, s.fullName().trimmed(), QStringLiteral("Staff"), s.mobile, s.address);
                subtitles << QStringLiteral("ID: ") + (s.employeeId.isEmpty() ? s.id : s.employeeId);
            }
        }
    }
    for (int i = 0; i < m_cards.size(); ++i) {
        const QString name = m_cards[i].value(QStringLiteral("name"));
        // Passing m_list as the parent adds the item to the list and gives the list ownership. The
        // line break puts the name above the ID in one item.
        new QListWidgetItem(presentation::kitThemeIcon(presentation::icons::kPerson, &theme::ThemeData::primary),
                            (name.isEmpty() ? QStringLiteral("Unknown") : name) + QLatin1Char('\n') + subtitles[i], m_list);
    }
    // An error outranks loading, and loading outranks an empty list, so "No records found."
    // appears only once a list has really arrived empty. With cards present the label is cleared
    // and hidden.
    if (!error.isEmpty()) {
        m_message->setText(QStringLiteral("Error: ") + error);
    } else if (loading) {
        m_message->setText(QStringLiteral("Loading…"));
    } else if (m_cards.isEmpty()) {
        m_message->setText(QStringLiteral("No records found."));
    } else {
        m_message->clear();
    }
    m_message->setVisible(!m_message->text().isEmpty());
    m_list->setVisible(!m_cards.isEmpty());
}

// Sends each card of the current filter, whatever row is selected. With no cards it shows a toast
// and does not open the preview.
void IdCardGeneratorScreen::previewAll()
{
    if (m_cards.isEmpty()) {
        presentation::Toast::show(this, kNoPeopleToPrint, presentation::ToastKind::error, 4000);
        return;
    }
    m_navigation.pushWithExtra(kIdCardPreviewRoute, m_cards);
}

// The row comes from the list, where -1 means that nothing is current, so the range check also
// covers a press without a selection. One card travels as a list of one, since the preview takes a
// list.
void IdCardGeneratorScreen::previewSingle(int row)
{
    if (row < 0 || row >= m_cards.size()) {
        presentation::Toast::show(this, QStringLiteral("Select a person first"), presentation::ToastKind::error, 4000);
        return;
    }
    m_navigation.pushWithExtra(kIdCardPreviewRoute, QList<IdCardData> {m_cards[row]});
}

// ---- preview ----

IdCardPreviewScreen::IdCardPreviewScreen(providers::ProviderContainer &container, QList<IdCardData> cards, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_cards(std::move(cards))
{
    setObjectName(QStringLiteral("idCardPreviewScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("ID Card Preview"));
    m_print = frame->addAction(QStringLiteral("Print"), [this] { print(); }, presentation::ScreenFrame::ActionKind::primary);
    m_print->setObjectName(QStringLiteral("idCardPrint"));
    // The cards as a PDF file beside Print: an office without a printer (or printing elsewhere) keeps the file.
    m_savePdf = frame->addAction(QStringLiteral("Save as PDF"), [this] { savePdf(); },
                                 presentation::ScreenFrame::ActionKind::secondary, presentation::icons::kDescription);
    m_savePdf->setObjectName(QStringLiteral("idCardSavePdf"));
    m_savePdf->setAccessibleName(QStringLiteral("Save as PDF"));
    // Both wait for the school's name and address, so that no card leaves without them.
    m_print->setEnabled(false);
    m_savePdf->setEnabled(false);
    auto *body = new QWidget(frame);
    auto *row = new QHBoxLayout(body);
    auto *panel = new presentation::VeltraCard(body);
    panel->setFixedWidth(220);
    auto *side = new QVBoxLayout(panel->body());
    auto *heading = new QLabel(QStringLiteral("Layout Options"), panel);
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
    side->addWidget(heading);
    auto *front = new QCheckBox(QStringLiteral("Show Front Side"), panel);
    front->setObjectName(QStringLiteral("idCardShowFront"));
    front->setChecked(true);
    connect(front, &QCheckBox::toggled, this, [this](bool on) { setShowFront(on); });
    side->addWidget(front);
    side->addStretch();
    row->addWidget(panel, 0, Qt::AlignTop);
    if (m_cards.isEmpty()) {
        // Opened with nobody chosen: nothing to show or print.
        auto *empty = new QLabel(kNoPeopleToPrint, body);
        empty->setObjectName(QStringLiteral("idCardPreviewEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("kitText", QStringLiteral("muted"));
        empty->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium));
        row->addWidget(empty, 1);
        frame->setBody(body);
        // Returning here skips loadSchool(), so both buttons stay disabled, and m_widgets stays
        // empty.
        return;
    }
    auto *area = new QWidget(body);
    auto *grid = new QGridLayout(area);
    grid->setContentsMargins(32, 32, 32, 32);
    grid->setSpacing(16);
    // The screen shows the first eight cards, four to a row, while printing and saving use all of
    // m_cards. Card index 5 lands in row 5 / 4 = 1, column 5 % 4 = 1.
    for (int i = 0; i < m_cards.size() && i < 8; ++i) {
        // Starts on the front to agree with the checkbox, which is ticked before its signal is
        // connected.
        auto *card = new IdCardWidget(m_cards[i], true, area);
        m_widgets << card;
        grid->addWidget(card, i / 4, i % 4);
    }
    row->addWidget(area, 1, Qt::AlignTop | Qt::AlignLeft);
    frame->setBody(body);
    // Started last on purpose: a QCoro task runs at once up to its first wait, so the buttons and
    // m_widgets must already be there. Without a school id it even finishes within this call.
    fireAndForget(loadSchool(), QStringLiteral("IdCardPreviewSchool"));
}

// Puts the school's name and address into the cards, then enables printing and saving. The
// effective school is preferred, and the signed-in user's own school is used when there is none.
QCoro::Task<void> IdCardPreviewScreen::loadSchool()
{
    QPointer<IdCardPreviewScreen> self(this);
    std::optional<QString> schoolId = idCardSchool(m_container);
    if (!schoolId) {
        const auth::AuthState state = m_container.read(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull(); user && user->schoolId && !user->schoolId->isEmpty()) {
            schoolId = user->schoolId;
        }
    }
    if (!schoolId) {
        // With no school id there is nothing to wait for, so the buttons are enabled at once. The
        // header band then stays empty and the address line is left out.
        m_schoolLoaded = true;
        m_print->setEnabled(!m_cards.isEmpty());
        m_savePdf->setEnabled(!m_cards.isEmpty());
        co_return;
    }
    const auto schools = m_container.read(structure::schoolRepositoryProvider);
    const auto school = co_await schools->getSchoolById(*schoolId);
    // The screen may have been closed during the wait. The QPointer lives in the coroutine, so it
    // can still be tested then; no member may be touched before this check.
    if (!self) {
        co_return;
    }
    if (school) {
        const QString address = idCardSchoolAddress(*school);
        // All cards get the texts, not just the eight on screen, because printing and saving read
        // m_cards.
        for (IdCardData &card : m_cards) {
            card.insert(QStringLiteral("schoolName"), school->schoolName);
            card.insert(QStringLiteral("schoolAddress"), address);
        }
        // The widgets hold their own copies from the constructor and must be handed the new maps.
        // They were made from the start of m_cards in the same order, so one index fits both
        // lists.
        for (int i = 0; i < m_widgets.size(); ++i) {
            m_widgets[i]->setData(m_cards[i]);
        }
    }
    // A school that was not found also comes through here, so the buttons are enabled and the
    // cards keep going without school texts.
    m_schoolLoaded = true;
    m_print->setEnabled(!m_cards.isEmpty());
    m_savePdf->setEnabled(!m_cards.isEmpty());
}

// Blank parts are left out, and the pincode follows a dash instead of a comma. "12 Park Street",
// "Pune", a blank state and "411001" give "12 Park Street, Pune - 411001"; a pincode alone gives
// just "411001". If all parts are blank the result is empty, and paintIdCard then draws no address
// line.
QString idCardSchoolAddress(const structure::School &school)
{
    QStringList parts;
    for (const QString &part : {school.address, school.city, school.state}) {
        if (!part.trimmed().isEmpty()) {
            parts << part.trimmed();
        }
    }
    QString address = parts.join(QStringLiteral(", "));
    if (!school.pincode.trimmed().isEmpty()) {
        address += (address.isEmpty() ? QString() : QStringLiteral(" - ")) + school.pincode.trimmed();
    }
    return address;
}

// The side is kept in m_front as well as in the widgets, because print() and savePdf() put out the
// side chosen here. Fronts and backs are therefore two separate runs.
void IdCardPreviewScreen::setShowFront(bool front)
{
    m_front = front;
    for (IdCardWidget *card : m_widgets) {
        card->setShowFront(front);
    }
}

// Lays the cards out eight to a page, in two columns and four rows, all showing the same side. The
// page count rounds up: 8 cards give 15 / 8 = 1 page, 9 give 16 / 8 = 2, and none give 0.
platform::PrintDocument idCardPrintDocument(const QList<IdCardData> &cards, bool front)
{
    platform::PrintDocument document;
    document.title = QStringLiteral("ID Cards");
    document.pageCount = static_cast<int>((cards.size() + 7) / 8);
    // The cards are captured by value because the document is painted after this function has
    // returned, when a reference to the caller's list could be dangling.
    document.paintPage = [cards, front](QPainter &painter, int page, const QRectF &area) {
        const qreal w = area.width() / 2;
        const qreal h = area.height() / 4;
        for (int slot = 0; slot < 8; ++slot) {
            // Pages count from 0. Page 1, slot 2 is card index 10 and goes to column 2 % 2 = 0,
            // row 2 / 2 = 1. The last page may be partly filled, so the loop stops at the end of
            // the list.
            const int index = page * 8 + slot;
            if (index >= cards.size()) {
                break;
            }
            const QRectF cell(area.x() + (slot % 2) * w, area.y() + (slot / 2) * h, w, h);
            // The card takes at most nine tenths of its cell, which leaves a gap between
            // neighbours. A cell of 100 by 70 gives min(90 / 54, 63 / 86) = 0.733, so the card is
            // about 39.6 by 63 and is centred in the cell.
            const qreal scale = std::min(cell.width() * 0.9 / kIdCardW, cell.height() * 0.9 / kIdCardH);
            const QSizeF size(kIdCardW * scale, kIdCardH * scale);
            paintIdCard(painter, QRectF(cell.center() - QPointF(size.width() / 2, size.height() / 2), size), cards[index], front);
        }
    };
    return document;
}

void IdCardPreviewScreen::print()
{
    if (m_cards.isEmpty()) {
        presentation::Toast::show(this, kNoPeopleToPrint, presentation::ToastKind::error, 4000);
        return;
    }
    platform::PrintDocument document = idCardPrintDocument(m_cards, m_front);
    auto printing = m_container.read(presentation::printingProvider);
    // A missing printing service and one that cannot print get the same message, which points to
    // the PDF button as the way out.
    if (!printing || !printing->canPrint()) {
        presentation::Toast::show(this, QStringLiteral("No printer is installed: use Save as PDF"),
                                  presentation::ToastKind::error, 4000);
        return;
    }
    QPointer<IdCardPreviewScreen> self(this);
    fireAndForget(printing->print(std::move(document)), QStringLiteral("IdCardPreview"), this,
                  [self](const platform::PlatformResult<bool> &printed) {
                      if (!self) {
                          return;
                      }
                      // Three outcomes are told apart: a failed result shows its error, true
                      // confirms the printing, and false shows no message.
                      if (!printed) {
                          presentation::Toast::show(self, QStringLiteral("Print failed: ") + printed.error().message,
                                                    presentation::ToastKind::error, 4000);
                      } else if (*printed) {
                          presentation::Toast::show(self, QStringLiteral("ID cards sent to the printer"),
                                                    presentation::ToastKind::success);
                      }
                  });
}

// Unlike print(), this does not ask canPrint(), so it works on a computer without a printer. It
// needs the printing service to make the PDF and the dialogs to choose the file.
void IdCardPreviewScreen::savePdf()
{
    if (m_cards.isEmpty()) {
        presentation::Toast::show(this, kNoPeopleToPrint, presentation::ToastKind::error, 4000);
        return;
    }
    auto printing = m_container.read(presentation::printingProvider);
    auto dialogs = m_container.read(presentation::fileDialogsProvider);
    if (!printing || !dialogs) {
        presentation::Toast::show(this, QStringLiteral("Saving files is not available on this computer"),
                                  presentation::ToastKind::error, 4000);
        return;
    }
    platform::FileDialogOptions options;
    options.title = QStringLiteral("Save ID cards as PDF");
    options.nameFilters = {QStringLiteral("PDF documents (*.pdf)")};
    // A single card with a name gives the file that name. simplified() first reduces each run of
    // spaces to one, so every gap becomes one underscore: "Aarav Sharma" gives
    // "ID_Card_Aarav_Sharma.pdf". Several cards, or one without a name, give "ID_Cards.pdf".
    options.suggestedName = m_cards.size() == 1 && !idCardValue(m_cards.front(), QStringLiteral("name")).isEmpty()
                                ? QStringLiteral("ID_Card_") + idCardValue(m_cards.front(), QStringLiteral("name")).simplified().replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".pdf")
                                : QStringLiteral("ID_Cards.pdf");
    QPointer<IdCardPreviewScreen> self(this);
    fireAndForget(presentation::savePdfAs(self.data(), printing, dialogs, options, idCardPrintDocument(m_cards, m_front)),
                  QStringLiteral("IdCardPdf"), this, [self](const std::optional<QString> &path) {
                      // Without a path no signal is sent, so listeners of pdfSaved hear only of
                      // runs that gave one.
                      if (self && path) {
                          emit self->pdfSaved(*path);
                      }
                  });
}

// ---- verification ----

QrVerificationScreen::QrVerificationScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("qrVerificationScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("QR Verification"));
    auto *body = new QWidget(frame);
    auto *outer = new QHBoxLayout(body);
    auto *box = new QWidget(body);
    box->setMaximumWidth(500);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    auto *heading = new QLabel(QStringLiteral("Enter QR Text or Admission Number"), box);
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    column->addWidget(heading);
    m_input = new QLineEdit(box);
    m_input->setObjectName(QStringLiteral("qrVerifyInput"));
    m_input->setPlaceholderText(QStringLiteral("QR Text / ID"));
    // Enter and the button take the same way through verify(), so its checks for blank text and a
    // running lookup cover both.
    connect(m_input, &QLineEdit::returnPressed, this, [this] { verify(m_input->text()); });
    column->addWidget(m_input);
    auto *button = new QPushButton(QStringLiteral("Verify"), box);
    button->setObjectName(QStringLiteral("qrVerifyButton"));
    button->setProperty("kind", QStringLiteral("primary"));
    connect(button, &QPushButton::clicked, this, [this] { verify(m_input->text()); });
    column->addWidget(button);
    m_card = new QFrame(box);
    m_card->setObjectName(QStringLiteral("qrVerifyResult"));
    m_cardLayout = new QVBoxLayout(m_card);
    m_card->hide();
    column->addWidget(m_card);
    column->addStretch();
    outer->addStretch();
    outer->addWidget(box, 1);
    outer->addStretch();
    frame->setBody(body);
}

// Starts one lookup and returns before its answer is in. Blank text is ignored, and so is a
// request made while another is running, so answers cannot overtake each other.
void QrVerificationScreen::verify(const QString &text)
{
    if (text.trimmed().isEmpty() || m_busy) {
        return;
    }
    m_busy = true;
    std::shared_ptr<students::StudentRepository> repository;
    // m_busy is already set here, so an exception leaving this function would make the screen
    // ignore later requests. It is caught instead, and the repository is then passed on as a null
    // pointer.
    try {
        repository = m_container.read(students::studentRepositoryProvider);
    } catch (const std::exception &) {
    }
    const QString school = idCardSchool(m_container).value_or(QString());
    QPointer<QrVerificationScreen> self(this);
    fireAndForget(verifyIdCardText(repository, school, text), QStringLiteral("QrVerification"), this,
                  [self](const std::optional<IdCardVerification> &result) {
                      if (!self) {
                          return;
                      }
                      // Cleared before the result is shown, so the screen takes the next request
                      // whether or not something was found.
                      self->m_busy = false;
                      self->m_result = result;
                      self->showResult();
                  });
}

// Rebuilds the result card from m_result. It can be called any number of times, since the earlier
// contents are removed first.
void QrVerificationScreen::showResult()
{
    // Taking an item out of a layout hands over its ownership, and deleting the item does not
    // delete its widget. Both are deleted here, or the labels of the last result would stay on the
    // card. takeAt gives null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_cardLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_result) {
        m_card->hide();
        return;
    }
    // The result is shown only on screen, so it uses the current theme, unlike the printed card,
    // which keeps the light one.
    const auto &theme = theme::AppTheme::current();
    const auto &extension = theme.extension;
    const QColor tone = m_result->verified ? extension.success : extension.danger;
    // Selecting by object name keeps the border on this frame; a rule without a selector would
    // pass it on to the labels inside.
    m_card->setStyleSheet(QStringLiteral("#qrVerifyResult { border: 2px solid %1; border-radius: 12px; }")
                              .arg(theme::AppTheme::css(tone)));
    auto *status = new QLabel(m_result->status, m_card);
    status->setObjectName(QStringLiteral("qrVerifyStatus"));
    status->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(theme::AppTheme::css(tone)));
    m_cardLayout->addWidget(status);
    auto *line = new QFrame(m_card);
    line->setFrameShape(QFrame::HLine);
    m_cardLayout->addWidget(line);
    m_cardLayout->addWidget(new QLabel(QStringLiteral("Name: ") + m_result->name, m_card));
    m_cardLayout->addWidget(new QLabel(QStringLiteral("Admission No: ") + m_result->admissionNumber, m_card));
    // Both values are printed without a check, so an admission number that was not found reads
    // "N/A - N/A".
    m_cardLayout->addWidget(new QLabel(QStringLiteral("Class/Section: ") + m_result->className + QStringLiteral(" - ")
                                           + m_result->section,
                                       m_card));
    m_card->show();
}

} // namespace veltra::id_cards
