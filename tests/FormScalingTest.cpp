// Both forms at the design font and at larger desktop fonts, offscreen.
#include "MainFormFixture.h"
#include "WhenModal.h"

#include <QFile>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionButton>
#include <QXmlStreamReader>

#include <cmath>
#include <map>
#include <string>

// Stands outside the unnamed namespace, in the global one where QRect lives, because GoogleTest
// finds PrintTo by the argument's namespace. Without it a failed comparison of two rectangles
// would print raw bytes.
void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace {

// The point size at which the forms have the geometry of their .ui files. Expected lengths are the
// design lengths times points / designPoints, so 11 points give 11 / 9, about 1.22.
constexpr qreal designPoints = 9;

// The application's font for one test, set before the forms exist, as a desktop theme sets it.
class ApplicationFont {
public:
    // Only the size changes; family and weight stay those of the font found. That font is kept and
    // put back by the destructor, so the next test in this process does not inherit this one's
    // size.
    explicit ApplicationFont(qreal points) : saved_(QApplication::font())
    {
        QFont font = saved_;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    ~ApplicationFont() { QApplication::setFont(saved_); }

private:
    QFont saved_;
};

// Every widget of a form file with the geometry the file gives it, the form itself under "".
std::map<QString, QRect> designGeometry(const char* uiFile)
{
    // DALVO_CLIENT_DIR must be a string literal, as it is joined to "/" at compile time. The file
    // itself is read from disk when the test runs.
    QFile file(QStringLiteral(DALVO_CLIENT_DIR "/") + QLatin1String(uiFile));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << uiFile;
    QXmlStreamReader xml(&file);
    std::map<QString, QRect> result;
    // The names of the widget elements now open, innermost last, so a geometry belongs to the last
    // name. With a single name on it the geometry is the form's own.
    QStringList widgets;
    QString property;
    QString field;
    // Carried over from one widget to the next, so each geometry in the file has to give all four
    // numbers.
    QRect rect;
    // Also ends at malformed XML, since atEnd() turns true on an error; the hasError() check after
    // the loop tells that from a proper end.
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.name();
        if (xml.isStartElement()) {
            if (name == u"widget")
                widgets << xml.attributes().value(QLatin1String("name")).toString();
            else if (name == u"property")
                property = xml.attributes().value(QLatin1String("name")).toString();
            else if (property == u"geometry")
                field = name.toString();
        } else if (xml.isCharacters() && property == u"geometry" && !xml.isWhitespace()) {
            // The move functions keep the size and the set functions keep the left and top edges,
            // so the four numbers may come in any order.
            const int value = xml.text().toInt();
            if (field == u"x")
                rect.moveLeft(value);
            else if (field == u"y")
                rect.moveTop(value);
            else if (field == u"width")
                rect.setWidth(value);
            else if (field == u"height")
                rect.setHeight(value);
        } else if (xml.isEndElement()) {
            if (name == u"widget")
                widgets.removeLast();
            else if (name == u"property" && property == u"geometry")
                result[widgets.size() == 1 ? QString() : widgets.last()] = rect;
            // Cleared only after the geometry is stored above, and needed so that text after this
            // property is not taken for a coordinate.
            if (name == u"property")
                property.clear();
        }
    }
    EXPECT_FALSE(xml.hasError()) << uiFile;
    // An empty map would let the loops of expectScaled and expectExactly pass without comparing
    // anything.
    EXPECT_GT(result.size(), 5u) << uiFile;
    return result;
}

// Widgets answer in their parent's coordinates. The form answers with its size at 0,0, as its
// place on the desktop is not part of the design. An unknown name fails the test and gives an
// empty rectangle, so the caller's loop goes on.
QRect geometryOf(const QWidget& form, const QString& name)
{
    if (name.isEmpty())
        return QRect(QPoint(), form.size());
    const auto* widget = form.findChild<const QWidget*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget ? widget->geometry() : QRect();
}

// Each edge where the design puts it, grown by `factor`, give or take the rounding.
void expectScaled(const QWidget& form, const char* uiFile, qreal factor)
{
    for (const auto& [name, design] : designGeometry(uiFile)) {
        SCOPED_TRACE(name.isEmpty() ? std::string(uiFile) : name.toStdString());
        const QRect real = geometryOf(form, name);
        // Left plus width is used because QRect::right() is one pixel less. Edges are compared,
        // not widths, since a width between two rounded edges can be off by both roundings. A
        // design edge at 110 and a factor of 11 / 9 give 134.4, so 134 and 135 pass.
        const int edges[][2] = {{real.left(), design.left()},
                                {real.top(), design.top()},
                                {real.left() + real.width(), design.left() + design.width()},
                                {real.top() + real.height(), design.top() + design.height()}};
        for (const auto& [got, at] : edges)
            EXPECT_LE(std::abs(got - at * factor), 1.0) << "design " << at << ", got " << got;
    }
}

void expectExactly(const QWidget& form, const char* uiFile)
{
    for (const auto& [name, design] : designGeometry(uiFile))
        EXPECT_EQ(geometryOf(form, name), design) << (name.isEmpty() ? uiFile : name.toStdString());
}

// The room a caption needs: the size hint of a label, a radio button, a check box or a drop-down
// list; a push button's text with the style's margin inside its frame (its size hint also holds
// a minimum width).
int widthNeeded(const QWidget* widget)
{
    if (auto* button = qobject_cast<const QPushButton*>(widget)) {
        const QStyle* style = button->style();
        return button->fontMetrics().horizontalAdvance(button->text()) +
               style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
               2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    }
    // Radio buttons and check boxes are no QPushButton, so they come here with the labels and the
    // lists.
    return widget->sizeHint().width();
}

// Decides which widgets expectNoCaptionCut measures. A drop-down list counts once it has an entry;
// kinds not named here, such as line edits and panels, are passed over.
bool hasCaption(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return !label->text().isEmpty();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return !button->text().isEmpty();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->count() > 0;
    return false;
}

// Searches all descendants and does not ask whether they are visible, so a caption on a hidden
// panel is held to the same rule.
void expectNoCaptionCut(const QWidget& form)
{
    int captions = 0;
    for (const QWidget* widget : form.findChildren<const QWidget*>()) {
        if (!hasCaption(widget))
            continue;
        ++captions;
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_GE(widget->width(), widthNeeded(widget));
        EXPECT_GE(widget->height(), widget->fontMetrics().height());
    }
    // Guards against a search that finds next to nothing and so passes.
    EXPECT_GT(captions, 10);
}

class FontSizes : public ::testing::TestWithParam<qreal> {};

TEST_P(FontSizes, NoCaptionIsCut)
{
    // The order of these locals matters, as they are destroyed in reverse. The dialog goes before
    // its parent form, which would otherwise try to delete an object on the stack, and the font is
    // restored last.
    const ApplicationFont font(GetParam());
    TMainForm form;
    TSetupUartForm uart(&form);
    SetupUartForm = &uart;
    form.InitForm();
    {
        SCOPED_TRACE("main window");
        expectNoCaptionCut(form);
    }
    {
        SCOPED_TRACE("UART dialog");
        expectNoCaptionCut(uart);
    }
    // The global must not outlive the dialog it points to, which ends with this scope.
    SetupUartForm = nullptr;
}

// The size is cut to a whole number for the test's name, 9.0 giving "9pt". Sizes such as 10.0 and
// 10.5 would both become "10pt", and GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(DesktopFonts, FontSizes, ::testing::Values(9.0, 10.0, 11.0, 12.0, 14.0),
                         [](const auto& info) { return std::to_string(int(info.param)) + "pt"; });

// InitForm() is not called here, so this holds the geometry the constructors leave, to the pixel.
TEST(FormScaling, AtTheDesignFontTheFormsKeepTheirGeometry)
{
    const ApplicationFont font(designPoints);
    TMainForm form;
    TSetupUartForm uart(&form);
    expectExactly(form, "FormMain.ui");
    expectExactly(uart, "FormSetupUart.ui");
}

TEST(FormScaling, AtALargerFontEveryLengthGrowsByTheFontsRatio)
{
    for (const qreal points : {11.0, 14.0}) {
        SCOPED_TRACE(points);
        // Made anew in each pass and restored at its end, after both forms are gone.
        const ApplicationFont font(points);
        TMainForm form;
        TSetupUartForm uart(&form);
        expectScaled(form, "FormMain.ui", points / designPoints);
        expectScaled(uart, "FormSetupUart.ui", points / designPoints);
    }
}

// Scaling by 7 / 9 would shrink the form; the factor is expected to stop at 1.
TEST(FormScaling, ASmallerFontKeepsTheDesignGeometry)
{
    const ApplicationFont font(7);
    TMainForm form;
    expectExactly(form, "FormMain.ui");
}

// The main window as the program starts it, in a given font.
class ScaledMainFormTest : public MainFormTest, public ::testing::WithParamInterface<qreal> {
protected:
    void SetUp() override
    {
        // Comes before the fixture's SetUp, so that the form is built with this font. TearDown
        // runs the other way round, and the form never sees the font change back.
        font = std::make_unique<ApplicationFont>(GetParam());
        MainFormTest::SetUp();
    }
    void TearDown() override
    {
        MainFormTest::TearDown();
        font.reset();
    }
    qreal factor() const { return GetParam() / designPoints; }
    // The top is measured in the parent's coordinates. A design top of 140 at 11 points is 171.1,
    // so 171 and 172 pass.
    void expectTop(const char* name, int designTop) const
    {
        EXPECT_LE(std::abs(control<QWidget>(name)->y() - designTop * factor()), 1.0) << name;
    }

    std::unique_ptr<ApplicationFont> font;
};

TEST_P(ScaledMainFormTest, TheListShowsAWholeAddressAndMac)
{
    receive("192.0.2.1", "rsp_search:mac=00:11:22:33:44:55,wcpu=2.0.0,mcpu=1.0,cap=x");
    receive("255.255.255.255", "rsp_search:mac=AA:BB:CC:DD:EE:FF,wcpu=1.4.0,mcpu=3.1,cap=tcp");
    ASSERT_EQ(rows(), 2);
    // The base class pointer is needed: sizeHintForColumn() and sizeHintForRow() are public in
    // QAbstractItemView but protected in QTableView.
    QAbstractItemView* view = list();
    QHeaderView* header = list()->horizontalHeader();
    for (int c = 0; c < header->count(); ++c) {
        SCOPED_TRACE(cell(1, c).toStdString());
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)); // the caption
        // The last column is held to its caption alone.
        if (c < header->count() - 1) {
            EXPECT_GE(header->sectionSize(c), view->sizeHintForColumn(c)); // every row's text
        }
    }
    EXPECT_EQ(header->length(), list()->viewport()->width()); // all in view, no scrolling
    EXPECT_GE(list()->rowHeight(1), view->sizeHintForRow(1));
}

// A MAC of wider digits than the sample widens its column as far as a MAC can need; a wider
// value is no MAC and widens nothing.
TEST_P(ScaledMainFormTest, AWiderMacWidensItsColumnAndOtherValuesDoNot)
{
    const QFontMetricsF metrics(list()->font());
    // Ends as the widest hexadecimal digit of the list's font, the first of them on a tie. If that
    // were D, the address built from it would be DD:DD:DD:DD:DD:DD.
    QChar digit = u'0';
    for (const QChar c : QStringLiteral("0123456789ABCDEF"))
        digit = metrics.horizontalAdvance(c) > metrics.horizontalAdvance(digit) ? c : digit;
    const QString wide = QStringList(6, QString(2, digit)).join(u':');
    ASSERT_GT(metrics.horizontalAdvance(wide), metrics.horizontalAdvance("AA:BB:CC:DD:EE:FF"))
        << "the font has no wider digit to try";

    QHeaderView* header = list()->horizontalHeader();
    receive("192.0.2.1", "rsp_search:mac=AA:BB:CC:DD:EE:FF");
    const int sampleWidth = header->sectionSize(1);
    // As many characters as a MAC has, but not hexadecimal, so only its form can tell it from one.
    receive("192.0.2.2", ("rsp_search:mac=" + QByteArray(17, 'W')).constData());
    EXPECT_EQ(header->sectionSize(1), sampleWidth);

    receive("192.0.2.3", ("rsp_search:mac=" + wide.toLatin1()).constData());
    ASSERT_EQ(rows(), 3);
    const QModelIndex cellOfWide = list()->model()->index(2, 1);
    // The added pixel is for the grid line, which the section holds besides the cell.
    EXPECT_GE(header->sectionSize(1), list()->sizeHintForIndex(cellOfWide).width() + 1);
}

TEST_P(ScaledMainFormTest, ThePanelsMoveByScaledLengths)
{
    expectTop("panelStaticIP", 140);
    expectTop("panelServerDesc", 140);
    expectTop("panelUart2", 277);
    // The point is in unscaled pixels near the button's left edge, by its indicator; without one
    // QTest would press the centre. Selecting it moves both panels below by 121 design units, from
    // 140 to 261 and from 277 to 398.
    QTest::mouseClick(radio("radioStaticIP"), Qt::LeftButton, {}, QPoint(4, 8));
    ASSERT_TRUE(radio("radioStaticIP")->isChecked());
    expectTop("panelServerDesc", 261);
    expectTop("panelUart2", 398);
}

TEST_P(ScaledMainFormTest, TheUartDialogOpensAtItsScaledSize)
{
    QSize outer;
    // Set up before the click, which does not return while the modal dialog is open; reject() lets
    // it go on. If no dialog came, the size would stay -1 by -1 and fail both checks.
    whenModalShows<TSetupUartForm>([&](TSetupUartForm* shown) {
        outer = shown->frameGeometry().size();
        shown->reject();
    });
    click("btnSetupUart2");
    EXPECT_LE(std::abs(outer.width() - 297 * factor()), 1.0) << outer.width();
    EXPECT_LE(std::abs(outer.height() - 272 * factor()), 1.0) << outer.height();
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, ScaledMainFormTest, ::testing::Values(9.0, 11.0),
                         [](const auto& info) { return std::to_string(int(info.param)) + "pt"; });

struct BoxFont {
    // Becomes part of the test's name, so only letters, digits and underscores will do.
    const char* name;
    qreal points;
    const char* family; // the desktop's own where empty
    bool bold;
};

// The application's font for one test, of any family and weight, set before the forms exist.
class DesktopFont {
public:
    explicit DesktopFont(const BoxFont& f) : saved_(QApplication::font())
    {
        QFont font = saved_;
        // Looks at the first character, so the family may be empty but not null.
        if (*f.family)
            font.setFamily(QString::fromLatin1(f.family));
        font.setPointSizeF(f.points);
        font.setBold(f.bold);
        QApplication::setFont(font);
    }
    ~DesktopFont() { QApplication::setFont(saved_); }

private:
    QFont saved_;
};

class Uart2BoxTest : public MainFormTest, public ::testing::WithParamInterface<BoxFont> {
protected:
    void SetUp() override
    {
        font = std::make_unique<DesktopFont>(GetParam());
        MainFormTest::SetUp();
    }
    void TearDown() override
    {
        MainFormTest::TearDown();
        font.reset();
    }
    std::unique_ptr<DesktopFont> font;
};

// Where the box draws the text cursor at `position`, as the box has scrolled its text to show it.
int cursorX(QLineEdit* box, int position)
{
    box->setCursorPosition(position);
    box->grab(); // a painting scrolls the text to the cursor
    // In the box's own coordinates, after any scrolling, so a cursor in view lies within the box
    // however long the text is.
    return box->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
}

// Every setting the dialog's lists can make shows whole in the box: with the cursor at its end,
// the text has not scrolled, so its start is in view too.
TEST_P(Uart2BoxTest, ShowsTheWholeTextOfEverySetting)
{
    // The order counts: the texts are joined in it and must match the box. UartParamCount may not
    // exceed the number of names here, as it bounds the index into combos.
    const char* const lists[] = {"comboBaudrate", "comboDatabits", "comboParity", "comboStopbits",
                                 "comboFlowCtrl"};
    std::vector<QComboBox*> combos;
    int settings = 1;
    for (const char* name : lists) {
        combos.push_back(uart->findChild<QComboBox*>(name));
        ASSERT_NE(combos.back(), nullptr) << name;
        settings *= combos.back()->count();
    }
    QLineEdit* box = edit("editUart2");
    const QFontMetricsF metrics(box->font());
    QString widest;
    int cut = 0;
    for (int setting = 0; setting < settings; ++setting) {
        QStringList parts;
        // Reads the setting as a number with one digit per list, each digit's base being that
        // list's count. With two lists of 3 and 2 entries, setting 5 gives 5 % 3 = 2, then 5 / 3 =
        // 1 and 1 % 2 = 1, the last entry of both.
        for (int p = 0, rest = setting; p < UartParamCount; ++p) {
            combos[p]->setCurrentIndex(rest % combos[p]->count());
            rest /= combos[p]->count();
            parts << combos[p]->currentText();
        }
        // The dialog encodes its lists into a number and the main form turns it back into text, so
        // the comparison below covers both directions before any width is measured.
        const QByteArray value = QByteArray::number(uart->EncodeUartValue());
        form->SetConfigText("uart2=" + value);
        const QString text = parts.join(u'-');
        ASSERT_EQ(box->text(), text) << value.constData();
        if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest))
            widest = text;
        // The start is taken first, with the text unscrolled. A text of 120 pixels in room for 100
        // scrolls at its end, the two positions lie only about 100 apart, and the setting counts
        // as cut.
        const int start = cursorX(box, 0);
        if (cursorX(box, int(text.size())) - start < qRound(metrics.horizontalAdvance(text)))
            ++cut;
    }
    EXPECT_EQ(cut, 0) << "of " << settings << " settings; the widest: " << widest.toStdString();
    // The box may not gain its width by covering the caption or, as the next check has it, by
    // squeezing it.
    EXPECT_GE(box->x(), control<QLabel>("Label12")->geometry().right() + 1) << "beside its caption";
    EXPECT_GE(control<QLabel>("Label12")->width(), control<QLabel>("Label12")->sizeHint().width());
    EXPECT_LE(box->geometry().right(), button("btnSetupUart2")->x());
}

// Bold and monospaced fonts make the same text wider at a given size. Where the named family is
// not installed, Qt substitutes another and the test runs with that.
INSTANTIATE_TEST_SUITE_P(DesktopFonts, Uart2BoxTest,
                         ::testing::Values(BoxFont{"9pt", 9, "", false}, BoxFont{"11pt", 11, "", false},
                                           BoxFont{"14pt", 14, "", false}, BoxFont{"9ptBold", 9, "", true},
                                           BoxFont{"12ptBold", 12, "", true},
                                           BoxFont{"10ptMono", 10, "DejaVu Sans Mono", false}),
                         [](const auto& info) { return std::string(info.param.name); });


} // namespace
