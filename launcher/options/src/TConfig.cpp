/*
 * Builds the options dialog in code and carries its values between the stored settings reached
 * through m_config, the plain values held by m_model, and the widgets on screen. Construction
 * makes the widgets, fills the resolution lists, then loads the stored options into the model and
 * from there into the widgets. While the dialog is open, edits stay in the widgets; only a
 * resolution choice passes through the model at once. Closing copies the widgets back into the
 * model and saves it. showModalOver places the dialog over the launcher window and runs it, and
 * may be called again on the same object.
 */
#include "kelra/launcher/TConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <algorithm>

namespace kelra::options {

namespace {

// Every row of a page: its label at x 16, its control at x 225, rows 32 pixels apart.
constexpr int kLabelX = 16;
constexpr int kControlX = 225;
constexpr int kChoiceWidth = 128;
constexpr int kChoiceHeight = 21;
constexpr int kSliderWidth = 150;
constexpr int kSliderHeight = 36;
// Controls are taller than the 13-pixel label line; these offsets centre them on it.
constexpr int kChoiceOffset = 4;
constexpr int kCheckOffset = 2;
constexpr int kSliderOffset = 10;

// A string_view need not end in a zero byte, so its length is passed along instead of being
// searched for.
QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QLabel* makeLabel(QWidget* page, const char* name, const char* caption, int y)
{
    auto* label = new QLabel(QString::fromUtf8(caption), page);
    label->setObjectName(QString::fromLatin1(name));
    label->move(kLabelX, y);
    label->adjustSize();
    return label;
}

// Takes the label's y and derives the box's own from it: a label at 48 puts the box at 48 - 4 =
// 44. N is deduced from the item table; a table of zero items gives an empty box to be filled
// later.
template <std::size_t N>
QComboBox* makeChoice(QWidget* page, const char* name, int labelY,
                      const std::array<std::string_view, N>& items)
{
    auto* box = new QComboBox(page);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(false);
    box->setGeometry(kControlX, labelY - kChoiceOffset, kChoiceWidth, kChoiceHeight);
    for (const auto item : items)
        box->addItem(text(item));
    // Has to follow the loop: a non-editable combo box selects its first item by itself when it is
    // filled from empty, which would show a choice that was never loaded.
    box->setCurrentIndex(kNoSelection);
    return box;
}

QCheckBox* makeCheck(QWidget* page, const char* name, int labelY)
{
    auto* box = new QCheckBox(page);
    box->setObjectName(QString::fromLatin1(name));
    box->move(kControlX, labelY - kCheckOffset);
    box->adjustSize();
    return box;
}

QSlider* makeSlider(QWidget* page, const char* name, int labelY)
{
    auto* slider = new QSlider(Qt::Horizontal, page);
    slider->setObjectName(QString::fromLatin1(name));
    slider->setGeometry(kControlX, labelY - kSliderOffset, kSliderWidth, kSliderHeight);
    // Comes before the value, because QSlider clamps any value it is given to its current range.
    slider->setRange(kSliderMin, kSliderMax);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setValue(0);
    return slider;
}

// The page is made without a parent; addTab hands it to the tab widget, which places it after the
// pages already added. Controls created on the page are its children and are deleted with it.
QWidget* makePage(QTabWidget* pages, const char* name, const char* caption)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    pages->addTab(page, QString::fromUtf8(caption));
    return page;
}

} // namespace

// Bundles the folder and the source of the desktop size into a LauncherConfig, then delegates to
// the constructor below, which does the building.
TConfig::TConfig(std::filesystem::path launcherFolder, std::vector<ScreenSize> modes,
                 LauncherConfig::DesktopSize desktopSize, QWidget* parent)
    : TConfig(LauncherConfig(std::move(launcherFolder), std::move(desktopSize)), std::move(modes),
              parent)
{}

TConfig::TConfig(LauncherConfig config, std::vector<ScreenSize> modes, QWidget* parent)
    : QDialog(parent), m_config(std::move(config)), m_modes(std::move(modes))
{
    setObjectName(QStringLiteral("Config"));
    setWindowTitle(QString::fromUtf8("Opções"));
    // A fixed frame with only the close box: no minimise, maximise or help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    // FormCreate writes through the widget pointers that buildControls sets, so the two calls
    // cannot be swapped.
    buildControls();
    FormCreate();
}

TConfig::~TConfig() = default;

// Each row passes the same y to its label and its control, and the helpers apply the centring
// offsets. To move a row, change both numbers. The widgets belong to their Qt parents; the member
// pointers are only for access.
void TConfig::buildControls()
{
    ConfigControl = new QTabWidget(this);
    ConfigControl->setObjectName(QStringLiteral("ConfigControl"));
    ConfigControl->setGeometry(8, 8, 465, 185);

    TabSheet1 = makePage(ConfigControl, "TabSheet1", "Opções Gerais");
    TabSheet2 = makePage(ConfigControl, "TabSheet2", "Exibição");
    TabSheet3 = makePage(ConfigControl, "TabSheet3", "Gráfico");
    TabSheet4 = makePage(ConfigControl, "TabSheet4", "Áudio");

    // "Opções Gerais"
    Label1 = makeLabel(TabSheet1, "Label1", "Modo de Janela", 16);
    ModoJanela = makeChoice(TabSheet1, "ModoJanela", 16, kModoJanelaItems);
    Label2 = makeLabel(TabSheet1, "Label2", "Modo IME", 48);
    ModeIME = makeChoice(TabSheet1, "ModeIME", 48, kModeIMEItems);
    Label3 = makeLabel(TabSheet1, "Label3", "Usar cursor do computador", 80);
    SoftwareCursor = makeCheck(TabSheet1, "SoftwareCursor", 80);
    Label12 = makeLabel(TabSheet1, "Label12", "Usar depuração de Log", 112);
    DebugLog = makeCheck(TabSheet1, "DebugLog", 112);

    // "Exibição"
    Label4 = makeLabel(TabSheet2, "Label4", "Resolução", 16);
    // Starts empty: its items depend on m_modes and are added by FillResolutions.
    Resolutions = makeChoice(TabSheet2, "Resolutions", 16, std::array<std::string_view, 0>{});
    Label5 = makeLabel(TabSheet2, "Label5", "Freqüência", 48);
    Frequency = makeChoice(TabSheet2, "Frequency", 48, kFrequencyItems);
    Label6 = makeLabel(TabSheet2, "Label6", "Brilho", 80);
    Gamma = makeChoice(TabSheet2, "Gamma", 80, kGammaItems);
    // The stored twin of Resolutions: one pixel high and below the page's visible part.
    ListResolutions = new QListWidget(TabSheet2);
    ListResolutions->setObjectName(QStringLiteral("ListResolutions"));
    ListResolutions->setGeometry(317, 171, 121, 1);
    ListResolutions->setSelectionMode(QAbstractItemView::SingleSelection);

    // "Gráfico"
    Label7 = makeLabel(TabSheet3, "Label7", "Neblina", 16);
    FOG = makeChoice(TabSheet3, "FOG", 16, kFogItems);
    Label8 = makeLabel(TabSheet3, "Label8", "Gráfico", 48);
    TNL = makeChoice(TabSheet3, "TNL", 48, kTnlItems);
    Label9 = makeLabel(TabSheet3, "Label9", "Sombra", 80);
    Shadow = makeChoice(TabSheet3, "Shadow", 80, kShadowItems);

    // "Áudio"
    Label10 = makeLabel(TabSheet4, "Label10", "Músicas", 16);
    BGMTrackBar = makeSlider(TabSheet4, "BGMTrackBar", 16);
    Label11 = makeLabel(TabSheet4, "Label11", "Efeitos", 48);
    SFXTrackBar = makeSlider(TabSheet4, "SFXTrackBar", 48);

    lblInfo = new QLabel(QString::fromUtf8("Versão de compilação: 2.0.5-110419"), this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    QFont infoFont(QStringLiteral("Verdana"));
    infoFont.setPointSize(8);
    lblInfo->setFont(infoFont);
    // The label is disabled below, and a disabled widget takes its colours from the palette's
    // Disabled group, so grey set for the active state alone would not show.
    QPalette grey = lblInfo->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        grey.setColor(group, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    lblInfo->setPalette(grey);
    lblInfo->setEnabled(false);
    lblInfo->move(8, 201);
    lblInfo->adjustSize();

    // Tab order: page by page; on "Gráfico" it runs bottom up.
    const QWidget* chain[] = {ConfigControl, ModoJanela, ModeIME,     SoftwareCursor,  DebugLog,
                              Resolutions,   Frequency,  Gamma,       ListResolutions, Shadow,
                              TNL,           FOG,        BGMTrackBar, SFXTrackBar};
    // Each call links one neighbouring pair, so the 14 widgets take 13 calls and i starts at 1.
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(const_cast<QWidget*>(chain[i - 1]), const_cast<QWidget*>(chain[i]));

    // activated is emitted for the user's choice, not for setCurrentIndex. Filling and loading
    // therefore do not reach ResolutionsSelect, and showModel has to set the twin list's row
    // itself.
    connect(Resolutions, &QComboBox::activated, this,
            [this](int index) { ResolutionsSelect(index); });
    ConfigControl->setCurrentIndex(0);
}

// The lists are filled before the options are loaded, because an index set on a combo box without
// that item leaves nothing selected.
void TConfig::FormCreate()
{
    FillResolutions();
    LoadOptions();
}

// Both widgets are rebuilt in the model's order, so an index from the model serves unchanged as
// the combo box's index or the list's row.
void TConfig::FillResolutions()
{
    m_model.FillResolutions(m_modes);
    const auto& c = m_model.controls();
    Resolutions->clear();
    ListResolutions->clear();
    for (const auto& label : c.resolutions)
        Resolutions->addItem(text(label));
    for (const auto& entry : c.listResolutions)
        ListResolutions->addItem(text(entry));
    // Clears the selection the combo box made by itself when its first item was added; LoadOptions
    // sets the real one.
    Resolutions->setCurrentIndex(kNoSelection);
    ListResolutions->setCurrentRow(kNoSelection);
}

// Goes through the model and then overwrites every option widget, so edits not yet saved are lost
// if this is called while the dialog is in use.
void TConfig::LoadOptions()
{
    m_model.LoadOptions(m_config);
    showModel();
}

// The model works out which row of the twin list belongs to the chosen label, and the list follows
// it. Nothing is saved here: takeControls reads both selections when the dialog closes.
void TConfig::ResolutionsSelect(int index)
{
    m_model.ResolutionsSelect(index);
    ListResolutions->setCurrentRow(m_model.controls().listResolutionsIndex);
}

void TConfig::FormClose()
{
    SaveOptions();
}

void TConfig::SaveOptions()
{
    // Without this the model would save the values it last loaded, not what the widgets now show.
    takeControls();
    // Failures are not shown to the player; neither file is left half-written.
    (void)m_model.SaveOptions(m_config);
}

// The counterpart of takeControls: an option added to one must be added to the other, or it is
// shown but not saved, or saved but not shown.
void TConfig::showModel()
{
    const auto& c = m_model.controls();
    ModoJanela->setCurrentIndex(c.modoJanela);
    ModeIME->setCurrentIndex(c.modeIME);
    SoftwareCursor->setChecked(c.softwareCursor);
    DebugLog->setChecked(c.debugLog);
    Resolutions->setCurrentIndex(c.resolutionsIndex);
    ListResolutions->setCurrentRow(c.listResolutionsIndex);
    Frequency->setCurrentIndex(c.frequency);
    Gamma->setCurrentIndex(c.gamma);
    FOG->setCurrentIndex(c.fog);
    TNL->setCurrentIndex(c.tnl);
    Shadow->setCurrentIndex(c.shadow);
    BGMTrackBar->setValue(c.bgmPosition);
    SFXTrackBar->setValue(c.sfxPosition);
}

// A combo box or list without a selection reports -1, and that goes into the model as it is. The
// slider positions go through the model's setters instead of straight into its fields.
void TConfig::takeControls()
{
    auto& c = m_model.controls();
    c.modoJanela = ModoJanela->currentIndex();
    c.modeIME = ModeIME->currentIndex();
    c.softwareCursor = SoftwareCursor->isChecked();
    c.debugLog = DebugLog->isChecked();
    c.resolutionsIndex = Resolutions->currentIndex();
    c.listResolutionsIndex = ListResolutions->currentRow();
    c.frequency = Frequency->currentIndex();
    c.gamma = Gamma->currentIndex();
    c.fog = FOG->currentIndex();
    c.tnl = TNL->currentIndex();
    c.shadow = Shadow->currentIndex();
    m_model.setBgmPosition(BGMTrackBar->value());
    m_model.setSfxPosition(SFXTrackBar->value());
}

// Arms the save for this showing; done disarms it. A dialog that was never shown therefore saves
// nothing when done is called.
void TConfig::showEvent(QShowEvent* event)
{
    m_open = true;
    QDialog::showEvent(event);
}

void TConfig::done(int result)
{
    // Every way out (close box, Esc, the window manager's close) ends here, once per showing.
    if (m_open) {
        // Cleared before saving, so a second call to done during the save cannot save again. The
        // result is not looked at: Esc saves just as any other way out does. Saving comes before
        // QDialog::done, which ends the exec loop.
        m_open = false;
        FormClose();
    }
    QDialog::done(result);
}

void TConfig::showModalOver(QWidget* launcherWindow)
{
    const QRect over = launcherWindow ? launcherWindow->frameGeometry() : QRect();
    QScreen* screen = launcherWindow ? launcherWindow->screen() : nullptr;
    // Reached without a launcher window, or when that window has no screen.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // Falls back in steps: the launcher window's frame, then the screen's usable area, then half
    // the dialog's own size, which puts it near the origin.
    const QPoint centre = over.isValid() && !over.isEmpty() ? over.center()
                          : area.isValid()                  ? area.center()
                                                            : QPoint(width() / 2, height() / 2);

    // The outer frame is centred. Its size is known once the dialog has been shown; before
    // that the launcher window's frame is the best guess for the window manager's margins.
    QMargins frame;
    // A native window must exist, and its frame must differ in size from its client area; equal
    // sizes mean the margins are not known yet.
    if (isWindow() && testAttribute(Qt::WA_WState_Created) && frameGeometry().size() != size()) {
        const QRect outer = frameGeometry();
        const QRect inner = geometry();
        // Each margin is the gap between the outer and inner edge: outer left 100 and inner left
        // 108 give 8.
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    } else if (launcherWindow) {
        const QRect outer = launcherWindow->frameGeometry();
        const QRect inner = launcherWindow->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize outerSize = size().grownBy(frame);
    // The -1 matches QRect::center, which rounds down for even sizes. With centre x 960 and outer
    // width 500, the left edge is 960 - 249 = 711, and the frame spans 711 to 1210, whose centre
    // is 960 again.
    QPoint topLeft = centre - QPoint((outerSize.width() - 1) / 2, (outerSize.height() - 1) / 2);
    // Keep the whole dialog on the screen, also when the launcher window is off its edge.
    if (area.isValid()) {
        // QRect::right is the last pixel inside, hence the + 1: on an area from 0 to 1919, a
        // 500-wide frame may start at 1420 at most. std::max keeps the upper limit from falling
        // below the lower one, which std::clamp requires; a dialog wider than the area starts at
        // its left edge.
        topLeft.setX(std::clamp(topLeft.x(), area.left(),
                                std::max(area.left(), area.right() + 1 - outerSize.width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(),
                                std::max(area.top(), area.bottom() + 1 - outerSize.height())));
    }
    move(topLeft); // the frame's position
    exec();
}

} // namespace kelra::options
