/*
 * Builds the output options dialog, with controls shared by all formats above and below one page
 * per output format, and moves the settings between those controls and the registry key given at
 * construction. FormActivate reads the registry into a BE_CONFIG and the controls; pbOKClick makes
 * the way back, and Cancel stores nothing. The MP3 encoder options travel in the BE_CONFIG, while
 * the other settings go straight between registry and controls, partly as a TOutputFormat. A
 * change of output format runs ShowFormatPage, which swaps the pages. FitEveryFormat uses that
 * same path to measure each page, with measuring_ set so that the swap does not resize the dialog
 * meanwhile.
 */
#include "encoders/ui/FhgOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "encoders/FormatText.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr int kHelpContext = 13400;

// NoInsert keeps typed text out of the list, so the list holds just what the code put there. The
// typed text can then differ from every entry, which is why these boxes are read by currentText()
// and not by index.
QComboBox* EditableBox(QWidget* parent, const char* name) {
    auto* box = Named(new QComboBox(parent), name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    return box;
}

// This reader and the two after it look under HKEY_CURRENT_USER, where StoreSettings writes. A
// value's name and type must stay the same on both sides, or a stored setting no longer comes
// back.
int RegInt(const std::string& key, const char* name, int def) {
    return ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(def)).AsInt();
}

bool RegBool(const std::string& key, const char* name, bool def) {
    return ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(def)).AsBool();
}

std::string RegText(const std::string& key, const char* name, const std::string& def) {
    return ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(def)).AsString();
}

}  // namespace

// Selects the entry that equals the text and, in an editable box, also puts the text in the edit
// field, so a value the list lacks is still shown. In that case the current index stays where it
// was and may disagree with the text. A box that is not editable keeps its old choice when nothing
// matches.
void SetComboText(QComboBox* box, const QString& text) {
    const int i = box->findText(text, Qt::MatchExactly);
    if (i >= 0) box->setCurrentIndex(i);
    if (box->isEditable()) box->setEditText(text);
}

// The signals are connected near the end, once every control exists and has its first value, so no
// handler runs on a half-built form. First values that a handler would otherwise follow up, such
// as the disabled bit rate boxes, are therefore set by hand.
TFormFhgOptions::TFormFhgOptions(QWidget* owner, std::string registryKey)
    : TOkCancelHelpForm(owner), registryKey_(std::move(registryKey)) {
    setObjectName(QStringLiteral("TFormFhgOptions"));
    setWindowTitle(QStringLiteral("Output Options"));
    // Naming the hints one by one leaves out the minimize and maximize buttons, which suits a
    // dialog whose size FitEveryFormat fixes.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpContext(this, kHelpContext);

    lblOutputKind = Named(new QLabel(QStringLiteral("O&utput format"), this), "lblOutputKind");
    cbOutputKind = Named(new QComboBox(this), "cbOutputKind");
    // The index in this list is cast to TOutputKind and back, so the entries must stay in the
    // order of that enum. A new format needs its entry here, a page, and a line in ShowFormatPage.
    for (const char* name : {"MP3", "Opus", "Ogg Vorbis", "FLAC", "AAC (M4A)", "Apple Lossless (M4A)"}) cbOutputKind->addItem(QString::fromUtf8(name));
    cbOutputKind->setToolTip(QStringLiteral("The format the tracks are written in"));
    lblOutputKind->setBuddy(cbOutputKind);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(lblOutputKind);
    kindRow->addWidget(cbOutputKind);
    kindRow->addSpacing(24);
    lblMaxRate = Named(new QLabel(QStringLiteral("Sampl&e rate"), this), "lblMaxRate");
    cbMaxRate = Named(new QComboBox(this), "cbMaxRate");
    // OutputFormat and SetOutputFormat know these entries by position: 0 sets no limit, 1 is 48000
    // and 2 is 44100. Reordering them means changing both methods.
    for (const char* rate : {"As the source", "At most 48 kHz", "At most 44.1 kHz"})
        cbMaxRate->addItem(QString::fromUtf8(rate));
    cbMaxRate->setToolTip(QStringLiteral("For a device that plays no higher rate: a source above it is resampled "
                                         "(88.2 and 176.4 kHz to 44.1 kHz); an MP3 keeps its own rate where that "
                                         "is not above it; Opus always encodes at 48 kHz, AAC at a rate "
                                         "its encoder takes"));
    lblMaxRate->setBuddy(cbMaxRate);
    kindRow->addWidget(lblMaxRate);
    kindRow->addWidget(cbMaxRate);
    kindRow->addStretch();

    // Holds all the MP3 controls in one widget, so that ShowFormatPage can show or hide them with
    // a single call, as it does with the group boxes of the other formats.
    panelMp3 = Named(new QWidget(this), "panelMp3");
    auto* formats = new QGridLayout;
    lblInFormat = Named(new QLabel(QStringLiteral("&In Format......."), panelMp3), "lblInFormat");
    cbInFormat = EditableBox(panelMp3, "cbInFormat");
    lblInFormat->setBuddy(cbInFormat);
    lblOutFormat = Named(new QLabel(QStringLiteral("&Out Format.........."), panelMp3), "lblOutFormat");
    cbOutFormat = EditableBox(panelMp3, "cbOutFormat");
    cbOutFormat->setMaxVisibleItems(16);
    lblOutFormat->setBuddy(cbOutFormat);
    // The sample text has 28 characters, so each box asks for room for 30. The width comes from
    // this and not from the entries, which FillOutFormats replaces while the dialog is in use.
    for (QComboBox* box : {cbInFormat, cbOutFormat})
        box->setMinimumContentsLength(static_cast<int>(QStringLiteral("44100 Hz - Stereo - 320 kbps").size()) + 2);
    formats->addWidget(lblInFormat, 0, 0);
    formats->addWidget(cbInFormat, 0, 1);
    formats->addWidget(lblOutFormat, 1, 0);
    formats->addWidget(cbOutFormat, 1, 1);
    formats->setColumnStretch(1, 1);

    gbEncoder = Named(new QGroupBox(QStringLiteral("Encoder"), panelMp3), "gbEncoder");
    rbLameEnc = RadioButton(gbEncoder, "rbLameEnc", "&Lame Enc.");
    rbFraunhofer = RadioButton(gbEncoder, "rbFraunhofer", "&Fraunhofer");
    rbBladeEnc = RadioButton(gbEncoder, "rbBladeEnc", "&Blade Enc.");
    rbLameEnc->setChecked(true);
    gbQuality = Named(new QGroupBox(QStringLiteral("Quality Mode"), panelMp3), "gbQuality");
    rbModeFast = RadioButton(gbQuality, "rbModeFast", "F&ast Encoder");
    rbModeNormal = RadioButton(gbQuality, "rbModeNormal", "&Normal");
    rbModeHigh = RadioButton(gbQuality, "rbModeHigh", "&High Quality");
    rbModeFast->setChecked(true);
    gbPadding = Named(new QGroupBox(QStringLiteral("Padding Mode"), panelMp3), "gbPadding");
    rbPaddingISO = RadioButton(gbPadding, "rbPaddingISO", "&ISO");
    rbPaddingAlways = RadioButton(gbPadding, "rbPaddingAlways", "&Always");
    rbPaddingNever = RadioButton(gbPadding, "rbPaddingNever", "N&ever");
    rbPaddingISO->setChecked(true);
    auto* groups = new QHBoxLayout;
    for (QGroupBox* g : {gbEncoder, gbQuality, gbPadding}) {
        auto* v = new QVBoxLayout(g);
        // The buttons come out in the order they were created, so a new button must be created
        // before this loop. The new layout is itself a child of g, which is why the cast has to
        // filter the children. The buttons already belong to g, so adding them to its layout
        // reparents nothing and the list does not change during the walk.
        for (QObject* child : g->children())
            if (auto* rb = qobject_cast<QRadioButton*>(child)) v->addWidget(rb);
        v->addStretch();
        groups->addWidget(g);
    }

    gbAdvanced = Named(new QGroupBox(QStringLiteral("Advanced"), panelMp3), "gbAdvanced");
    cbPrivate = CheckBox(gbAdvanced, "cbPrivate", "&Private bit on");
    cbCRC = CheckBox(gbAdvanced, "cbCRC", "&CRC bit on");
    cbCopyright = CheckBox(gbAdvanced, "cbCopyright", "Cop&yright bit on");
    cbOriginal = CheckBox(gbAdvanced, "cbOriginal", "&Original bit on");
    cbIntensity = CheckBox(gbAdvanced, "cbIntensity", "Allow In&tensity");
    cbMidside = CheckBox(gbAdvanced, "cbMidside", "Allow &Midside");
    cbDownmix = CheckBox(gbAdvanced, "cbDownmix", "Allow &Downmix");
    cbVBROn = CheckBox(gbAdvanced, "cbVBROn", "&VBR on");
    lblVBR = Named(new QLabel(QStringLiteral("VBR &Quality"), gbAdvanced), "lblVBR");
    cbVBR = EditableBox(gbAdvanced, "cbVBR");
    // The numbers are a convenience only: the box takes typed text too, and ReadSettings parses
    // whatever stands in it.
    for (int q = 0; q <= LAME_VBR_QUALITY_MAX; ++q) cbVBR->addItem(QString::number(q));
    SetComboText(cbVBR, QStringLiteral("5"));
    lblVBR->setBuddy(cbVBR);
    auto* advanced = new QGridLayout(gbAdvanced);
    advanced->addWidget(cbPrivate, 0, 0);
    advanced->addWidget(cbCRC, 1, 0);
    advanced->addWidget(cbCopyright, 2, 0);
    advanced->addWidget(cbOriginal, 3, 0);
    advanced->addWidget(cbIntensity, 0, 1);
    advanced->addWidget(cbMidside, 1, 1);
    advanced->addWidget(cbDownmix, 2, 1);
    advanced->addWidget(cbVBROn, 3, 1);
    auto* vbr = new QHBoxLayout;
    vbr->addWidget(lblVBR);
    vbr->addWidget(cbVBR);
    vbr->addStretch();
    advanced->addLayout(vbr, 4, 0);
    cbWriteId3v2 = CheckBox(gbAdvanced, "cbWriteId3v2", "Write ID3v&2 tag");
    cbWriteId3v2->setChecked(true);
    cbWriteId3v2->setToolTip(QStringLiteral("An ID3v2 tag with the full texts in any alphabet before the audio; "
                                            "the ID3v1 tag is always written"));
    advanced->addWidget(cbWriteId3v2, 4, 1);
    advanced->setColumnStretch(0, 1);
    advanced->setColumnStretch(1, 1);
    auto* mp3 = new QVBoxLayout(panelMp3);
    mp3->setContentsMargins(0, 0, 0, 0);
    mp3->addLayout(formats);
    mp3->addLayout(groups);
    mp3->addWidget(gbAdvanced);

    const auto spin = [](QWidget* parent, const char* name, int low, int high, int value) {
        auto* box = Named(new QSpinBox(parent), name);
        // The range has to come before the value. A new QSpinBox runs from 0 to 99 and clamps what
        // it is given, so a bit rate of 128 set first would end up as 99.
        box->setRange(low, high);
        box->setValue(value);
        return box;
    };
    // The buddy is the control that gets the focus when the label's shortcut is pressed. It must
    // exist already, which is why the fields below are created before their labels.
    const auto label = [](QWidget* parent, const char* name, const char* text, QWidget* buddy = nullptr) {
        auto* l = Named(new QLabel(QString::fromUtf8(text), parent), name);
        if (buddy) l->setBuddy(buddy);
        return l;
    };
    // A default-constructed format supplies the starting values for complexity, quality and level,
    // so these are kept in one place, with TOutputFormat. The bit rate boxes start from their own
    // numbers, since 0 in the format means the default for the channels.
    const TOutputFormat defaults;
    // Each row's fields start at one edge and keep their own width.
    const auto row = [](std::initializer_list<QWidget*> fields) {
        auto* h = new QHBoxLayout;
        for (QWidget* w : fields) h->addWidget(w);
        h->addStretch();
        return h;
    };

    gbOpus = Named(new QGroupBox(QStringLiteral("Opus (.opus)"), this), "gbOpus");
    lblOpusBitrate = label(gbOpus, "lblOpusBitrate", "Bit rate");
    rbOpusDefaultBitrate =
        RadioButton(gbOpus, "rbOpusDefaultBitrate", "&Default for the channels: 128 kbit/s stereo, 64 mono");
    rbOpusBitrate = RadioButton(gbOpus, "rbOpusBitrate", "&Set to");
    dfnOpusBitrate = spin(gbOpus, "dfnOpusBitrate", 6, 510, 128);
    dfnOpusBitrate->setSuffix(QStringLiteral(" kbit/s"));
    rbOpusDefaultBitrate->setChecked(true);
    // The toggled signal that ties this box to its radio button is connected further down, so the
    // first state is set here to agree with the default being checked.
    dfnOpusBitrate->setEnabled(false);
    cbOpusMode = Named(new QComboBox(gbOpus), "cbOpusMode");
    // The index is cast to TOpusMode, so the order of the entries must follow that enum.
    for (const char* mode : {"VBR (variable)", "Constrained VBR", "CBR (constant)"})
        cbOpusMode->addItem(QString::fromUtf8(mode));
    lblOpusMode = label(gbOpus, "lblOpusMode", "&Mode", cbOpusMode);
    cbOpusMode->setToolTip(QStringLiteral("VBR sounds best for its size; CBR keeps every packet alike"));
    dfnOpusComplexity = spin(gbOpus, "dfnOpusComplexity", 0, 10, defaults.OpusComplexity);
    lblOpusComplexity = label(gbOpus, "lblOpusComplexity", "&Complexity", dfnOpusComplexity);
    auto* opus = new QGridLayout(gbOpus);
    opus->addWidget(lblOpusBitrate, 0, 0);
    opus->addWidget(rbOpusDefaultBitrate, 0, 1);
    opus->addLayout(row({rbOpusBitrate, dfnOpusBitrate}), 1, 1);
    opus->addWidget(lblOpusMode, 2, 0);
    opus->addLayout(row({cbOpusMode}), 2, 1);
    opus->addWidget(lblOpusComplexity, 3, 0);
    opus->addLayout(row({dfnOpusComplexity, label(gbOpus, "lblOpusComplexityNote", "0 is fastest, 10 sounds best")}),
                    3, 1);
    lblOpusRateNote = label(gbOpus, "lblOpusRateNote", "Opus always encodes at 48 kHz: the sample rate setting "
                                                       "changes nothing here");
    opus->addWidget(lblOpusRateNote, 4, 0, 1, 2);
    opus->setColumnStretch(1, 1);

    gbVorbis = Named(new QGroupBox(QStringLiteral("Ogg Vorbis (.ogg)"), this), "gbVorbis");
    dfnVorbisQuality = spin(gbVorbis, "dfnVorbisQuality", -1, 10, defaults.VorbisQuality);
    lblVorbisQuality = label(gbVorbis, "lblVorbisQuality", "&Quality", dfnVorbisQuality);
    auto* vorbis = new QGridLayout(gbVorbis);
    vorbis->addWidget(lblVorbisQuality, 0, 0);
    vorbis->addLayout(row({dfnVorbisQuality, label(gbVorbis, "lblVorbisQualityNote", "-1 is smallest, 10 sounds best")}),
                      0, 1);

    gbFlac = Named(new QGroupBox(QStringLiteral("FLAC (.flac)"), this), "gbFlac");
    dfnFlacLevel = spin(gbFlac, "dfnFlacLevel", 0, 8, defaults.FlacLevel);
    lblFlacLevel = label(gbFlac, "lblFlacLevel", "Compression &level", dfnFlacLevel);
    auto* flac = new QGridLayout(gbFlac);
    flac->addWidget(lblFlacLevel, 0, 0);
    flac->addLayout(row({dfnFlacLevel, label(gbFlac, "lblFlacLevelNote", "0 is fastest, 8 smallest; lossless at every level")}),
                    0, 1);
    cbFlacBits = Named(new QComboBox(gbFlac), "cbFlacBits");
    // Entry 1 means 16 bits and entry 0 leaves the depth alone, stored as 16 and 0. OutputFormat
    // and SetOutputFormat both rely on these positions.
    for (const char* bits : {"As the source", "16 bits"}) cbFlacBits->addItem(QString::fromUtf8(bits));
    cbFlacBits->setToolTip(QStringLiteral("16 bits for a device that plays no more: deeper samples get TPDF dither "
                                          "(noise at about -96 dBFS) before they are rounded"));
    lblFlacBits = label(gbFlac, "lblFlacBits", "Bit &depth", cbFlacBits);
    flac->addWidget(lblFlacBits, 1, 0);
    flac->addLayout(row({cbFlacBits, label(gbFlac, "lblFlacBitsNote", "16 bits: deeper sources are dithered")}), 1, 1);

    gbAac = Named(new QGroupBox(QStringLiteral("AAC (.m4a)"), this), "gbAac");
    lblAacBitrate = label(gbAac, "lblAacBitrate", "Bit rate");
    rbAacDefaultBitrate =
        RadioButton(gbAac, "rbAacDefaultBitrate", "De&fault for the channels: 192 kbit/s stereo, 96 mono");
    rbAacBitrate = RadioButton(gbAac, "rbAacBitrate", "Se&t to");
    dfnAacBitrate = spin(gbAac, "dfnAacBitrate", 64, 320, 192);
    dfnAacBitrate->setSuffix(QStringLiteral(" kbit/s"));
    rbAacDefaultBitrate->setChecked(true);
    dfnAacBitrate->setEnabled(false);
    cbAacVbr = Named(new QComboBox(gbAac), "cbAacVbr");
    cbAacVbr->addItem(QStringLiteral("Off: the bit rate above"));
    // With the "Off" entry at index 0, the index of each later entry equals its quality, so
    // OutputFormat can store the index itself: entry 3 is quality 3, and 0 means the bit rate
    // applies.
    for (int q = 1; q <= 5; ++q) cbAacVbr->addItem(QString::number(q));
    cbAacVbr->setToolTip(QStringLiteral("A VBR quality (1 smallest, 5 best) in place of the bit rate"));
    lblAacVbr = label(gbAac, "lblAacVbr", "&Quality (VBR)", cbAacVbr);
    auto* aac = new QGridLayout(gbAac);
    aac->addWidget(lblAacBitrate, 0, 0);
    aac->addWidget(rbAacDefaultBitrate, 0, 1);
    aac->addLayout(row({rbAacBitrate, dfnAacBitrate}), 1, 1);
    aac->addWidget(lblAacVbr, 2, 0);
    aac->addLayout(row({cbAacVbr}), 2, 1);
    aac->addWidget(label(gbAac, "lblAacRateNote", "8 to 96 kHz as the encoder takes them; other rates are resampled"),
                   3, 0, 1, 2);
    aac->setColumnStretch(1, 1);
    // Shown only where the writer offers it.
    lblAacVbr->setVisible(kAacHasVbr);
    // Hiding the control is only half of it: OutputFormat and SetOutputFormat also test kAacHasVbr
    // and hold the value at 0, so a quality stored elsewhere cannot switch the bit rate off here.
    cbAacVbr->setVisible(kAacHasVbr);

    gbAlac = Named(new QGroupBox(QStringLiteral("Apple Lossless (.m4a)"), this), "gbAlac");
    auto* alac = new QGridLayout(gbAlac);
    alac->addWidget(label(gbAlac, "lblAlacNote", "Lossless: 16- and 24-bit samples are kept as they are;\n"
                                                 "float and 32-bit sources are written as 24-bit"),
                    0, 0);

    // Every format converts several tracks at once.
    lblTracksAtOnce = Named(new QLabel(QStringLiteral("T&racks at once"), this), "lblTracksAtOnce");
    dfnTracksAtOnce = Named(new QSpinBox(this), "dfnTracksAtOnce");
    dfnTracksAtOnce->setRange(kMinTracksAtOnce, MaxTracksAtOnce);
    dfnTracksAtOnce->setValue(DefaultTracksAtOnce());
    dfnTracksAtOnce->setToolTip(QStringLiteral("How many tracks are converted at the same time; the Fraunhofer "
                                               "encoder converts one track at a time"));
    lblTracksAtOnce->setBuddy(dfnTracksAtOnce);
    auto* atOnce = new QHBoxLayout;
    atOnce->addWidget(lblTracksAtOnce);
    atOnce->addWidget(dfnTracksAtOnce);
    atOnce->addSpacing(24);
    cbEmbedCover = CheckBox(this, "cbEmbedCover", "Em&bed cover art");
    cbEmbedCover->setChecked(true);
    cbEmbedCover->setToolTip(QStringLiteral("The source's picture, or a cover image beside it, goes into every "
                                            "file written (JPEG or PNG up to 16 MiB)"));
    atOnce->addWidget(cbEmbedCover);
    atOnce->addStretch();
    cbReplayGain = Named(new QComboBox(this), "cbReplayGain");
    // The index is the TReplayGainMode value. The getter clamps it to 0 to 2, so a fourth entry
    // would need that limit raised as well; the same holds for the channel and lossy source lists
    // below.
    for (const char* mode : {"Off", "Track", "Track and album"}) cbReplayGain->addItem(QString::fromUtf8(mode));
    cbReplayGain->setCurrentIndex(static_cast<int>(TReplayGainMode::Album));
    cbReplayGain->setToolTip(QStringLiteral("Measures each track's loudness as it is encoded and writes its gain "
                                            "and peak; an album's once its last track is done"));
    lblReplayGain = Named(new QLabel(QStringLiteral("Replay&Gain"), this), "lblReplayGain");
    lblReplayGain->setBuddy(cbReplayGain);
    atOnce->addWidget(lblReplayGain);
    atOnce->addWidget(cbReplayGain);

    // The channels written, for every format.
    cbChannels = Named(new QComboBox(this), "cbChannels");
    for (const char* choice : {"As the source", "Stereo", "Mono"}) cbChannels->addItem(QString::fromUtf8(choice));
    cbChannels->setToolTip(QStringLiteral("Opus, Ogg Vorbis, FLAC, AAC and Apple Lossless keep up to 8 channels "
                                          "(5.1, 7.1) as the source has them; MP3 mixes more than two down to stereo"));
    lblChannels = Named(new QLabel(QStringLiteral("Channels &written"), this), "lblChannels");
    lblChannels->setBuddy(cbChannels);
    auto* channelsRow = new QHBoxLayout;
    channelsRow->addWidget(lblChannels);
    channelsRow->addWidget(cbChannels);
    channelsRow->addStretch();
    // What becomes of a lossy source, for every format.
    cbLossySources = Named(new QComboBox(this), "cbLossySources");
    for (const char* mode : {"Convert", "Copy as they are", "Copy when already in the output format"})
        cbLossySources->addItem(QString::fromUtf8(mode));
    cbLossySources->setCurrentIndex(static_cast<int>(TLossySources::SameFormat));
    cbLossySources->setToolTip(QStringLiteral("A copy keeps the source's audio bytes, its rate and channels, and "
                                              "gets the tags and ReplayGain a converted file would"));
    lblLossySources = Named(new QLabel(QStringLiteral("Lossy sources (MP&3, Opus, Ogg Vorbis)"), this), "lblLossySources");
    lblLossySources->setBuddy(cbLossySources);
    auto* lossyRow = new QHBoxLayout;
    lossyRow->addWidget(lblLossySources);
    lossyRow->addWidget(cbLossySources);
    lossyRow->addStretch();

    // Covers a small player shows: their size, and a folder image.
    cbCoverSize = Named(new QComboBox(this), "cbCoverSize");
    // Each entry carries its pixel size as item data, with 0 for no limit. CoverMaxSize reads that
    // data and not the index, so sizes can be added or reordered freely.
    cbCoverSize->addItem(QStringLiteral("As it is"), 0u);
    for (unsigned side : kCoverSizeChoices) cbCoverSize->addItem(QStringLiteral("At most %1 pixels").arg(side), side);
    cbCoverSize->setToolTip(QStringLiteral("A larger cover is scaled down and written as a baseline JPEG, which car "
                                           "stereos and small players show; a progressive JPEG or a PNG is written "
                                           "again as one too"));
    lblCoverSize = Named(new QLabel(QStringLiteral("Cover si&ze"), this), "lblCoverSize");
    lblCoverSize->setBuddy(cbCoverSize);
    cbCopyFolderImages = CheckBox(this, "cbCopyFolderImages", "Cop&y folder images");
    cbCopyFolderImages->setToolTip(QStringLiteral("Puts the cover beside the files of each output folder as "
                                                  "cover.jpg; a cover.jpg that is there already stays"));
    auto* coverRow = new QHBoxLayout;
    coverRow->addWidget(lblCoverSize);
    coverRow->addWidget(cbCoverSize);
    coverRow->addSpacing(24);
    coverRow->addWidget(cbCopyFolderImages);
    coverRow->addStretch();

    MakeOkCancelHelp(this, "Keep these settings", "Forget the changes", "Help on the output options");

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(kindRow);
    // One width for every page: only the height changes with the format.
    QWidget* const pages[] = {panelMp3, gbOpus, gbVorbis, gbFlac, gbAac, gbAlac};
    int width = 0;
    // The widest page has to be known before any page gets its minimum width, hence two passes
    // over the same array.
    for (QWidget* page : pages) width = std::max(width, page->sizeHint().width());
    for (QWidget* page : pages) {
        page->setMinimumWidth(width);
        layout->addWidget(page);
    }
    // The room a larger format's page takes stays below a smaller one's.
    layout->addStretch(1);
    layout->addLayout(atOnce);
    layout->addLayout(channelsRow);
    layout->addLayout(lossyRow);
    layout->addLayout(coverRow);
    layout->addLayout(MakeButtonRow(*this, {.trailing = OkCancelHelpRow(),
                                            .defaultButton = pbOK}));
    // Sized by FitEveryFormat, not by the page on show.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    // currentIndexChanged also fires when the code sets the index, and FitEveryFormat depends on
    // that to bring up each page in turn. It does not fire when the index stays the same.
    connect(cbOutputKind, &QComboBox::currentIndexChanged, this, [this] { ShowFormatPage(); });
    connect(rbOpusBitrate, &QRadioButton::toggled, dfnOpusBitrate, &QSpinBox::setEnabled);
    // The AAC bit rate box depends on two controls, the radio button and the VBR list, so both
    // lead to ShowAacBitrate. The Opus box depends on its radio button alone and is wired to it
    // directly.
    connect(rbAacBitrate, &QRadioButton::toggled, this, [this] { ShowAacBitrate(); });
    connect(cbAacVbr, &QComboBox::currentIndexChanged, this, [this] { ShowAacBitrate(); });
    connect(cbInFormat, &QComboBox::activated, this, [this] { cbInFormatChange(); });
    // textEdited reports typing only, as activated reports only a choice made by the user. Text
    // set by the code triggers neither, so FormCreate and RestoreSettings call FillOutFormats
    // themselves.
    connect(cbInFormat->lineEdit(), &QLineEdit::textEdited, this, [this] { cbInFormatChange(); });
    // Checking an encoder, by hand or by a setting, updates what its options allow.
    for (QRadioButton* rb : {rbLameEnc, rbFraunhofer, rbBladeEnc})
        connect(rb, &QRadioButton::toggled, this, [this](bool on) {
            // One switch of encoder fires toggled twice, for the button going off and for the one
            // going on. Acting on the second is enough.
            if (on) SedeModeOptions();
        });

    // The source format must be in its box before FormCreate runs, because FillOutFormats derives
    // the list of output formats from that text.
    SetComboText(cbInFormat, QStringLiteral("44100 Hz - Stereo - 172 kbps"));
    SetComboText(cbOutFormat, QStringLiteral("44100 Hz - Stereo - 128 kbps"));
    FormCreate();
    // The list has stood at index 0 since it was filled, before its signal was connected, so
    // nothing has hidden the other pages yet. This call does, and it comes before the dialog is
    // measured.
    ShowFormatPage();
    FitEveryFormat();
}

// Fills the two format lists and brings the option groups in line with the checked encoder. It
// touches no stored settings; those arrive with FormActivate.
void TFormFhgOptions::FormCreate() {
    ok_ = false;
    FillOutFormats();
    SetHelpFile(ApplicationHelpFile());
    // Clearing an editable box empties its edit field too, so the text is kept aside and put back
    // after the list is filled.
    const QString text = cbInFormat->currentText();
    cbInFormat->clear();
    for (const auto& e : InFormatEntries()) cbInFormat->addItem(Qs(e));
    SetComboText(cbInFormat, text);
    SedeModeOptions();
}

// The context number is ignored: one topic answers for the whole form.
void TFormFhgOptions::GetHelpTopic(int, std::string& topic) { topic = "::/MP3Encoder.htm"; }

// Overwrites whatever the controls hold with the stored settings, so changes that were not
// confirmed with OK do not survive a new activation.
void TFormFhgOptions::FormActivate() {
    BE_CONFIG config = BeConfigZero();
    RestoreSettings(config);
    // RestoreSettings ends by showing the config too, but an exception on the way skips that step.
    // It catches the exception itself, so this call still shows the values read up to then.
    ShowSettings(config);
    // Restoring can show or hide encoder buttons and add a cover size, so the measurements from
    // the constructor may no longer fit.
    FitEveryFormat();
}

// Clearing ok_ first means that any way of closing other than pbOKClick returns false, even after
// an earlier run ended with OK.
bool TFormFhgOptions::Execute() {
    ok_ = false;
    ShowModal();
    return ok_;
}

// The settings are read from the controls and stored before Finish ends the dialog, so the
// registry is up to date by the time Execute returns true.
void TFormFhgOptions::pbOKClick() {
    ok_ = true;
    BE_CONFIG config = BeConfigZero();
    ReadSettings(config);
    StoreSettings(config);
    Finish(mrOk);
}

void TFormFhgOptions::pbCancelClick() {
    ok_ = false;
    Finish(mrCancel);
}

void TFormFhgOptions::pbHelpClick() { ShowTopic(this, ApplicationHelpFile() + "::/MP3Options.htm"); }

void TFormFhgOptions::cbInFormatChange() { FillOutFormats(); }

// Rebuilds the output formats from the rate of the source format and selects the first one. An
// output format chosen before is lost, so a caller that wants to keep one has to set it again
// afterwards, as RestoreSettings does. When the source text yields no formats, the list stays
// empty and the box shows "Invalid Format" as free text.
void TFormFhgOptions::FillOutFormats() {
    cbOutFormat->clear();
    const auto entries = OutFormatEntries(InFormatRate(Ss(cbInFormat->currentText())));
    for (const auto& e : entries) cbOutFormat->addItem(Qs(e));
    if (entries.empty())
        SetComboText(cbOutFormat, QStringLiteral("Invalid Format"));
    else
        SetComboText(cbOutFormat, Qs(entries.front()));
}

// Turns the MP3 controls into a BE_CONFIG. Fields with no control here keep what the caller passed
// in, so callers start from BeConfigZero.
void TFormFhgOptions::ReadSettings(BE_CONFIG& c) {
    c.dwConfig = BE_CONFIG_LAME;
    const auto out = ParseFormatText(Ss(cbOutFormat->currentText()));
    const auto inRate = FormatRate(Ss(cbInFormat->currentText()));
    // Both texts must parse. If either one fails, the whole set falls back to 44100 Hz stereo at
    // 320, so a rate from one box is never paired with defaults for the other.
    if (out && inRate) {
        c.dwSampleRate = out->rate;
        c.dwBitrate = out->bitrate;
        c.dwReSampleRate = *inRate;
        // Mid/side matters only for stereo output, where it selects joint stereo. With a mono
        // format the tick has no effect on nMode, but it is still stored through btReserved below.
        c.nMode = out->stereo ? (cbMidside->isChecked() ? BE_MP3_MODE_JSTEREO : BE_MP3_MODE_STEREO) : BE_MP3_MODE_MONO;
    } else {
        c.dwSampleRate = 44100;
        c.nMode = BE_MP3_MODE_STEREO;
        c.dwBitrate = 320;
        c.dwReSampleRate = 44100;
    }
    c.nPreset = rbModeFast->isChecked() ? BE_PRESET_FAST : rbModeNormal->isChecked() ? BE_PRESET_NORMAL
                                                                                    : BE_PRESET_HIGH_QUALITY;
    // dwPsyModel carries the padding choice: 0 for ISO, 1 for Never, 2 for Always. The order
    // differs from that of the buttons on the form, and ShowSettings has to decode it the same
    // way.
    c.dwPsyModel = rbPaddingISO->isChecked() ? 0 : rbPaddingNever->isChecked() ? 1 : 2;
    c.bCopyright = BeBool(cbCopyright->isChecked());
    c.bPrivate = BeBool(cbPrivate->isChecked());
    c.bCRC = BeBool(cbCRC->isChecked());
    c.bOriginal = BeBool(cbOriginal->isChecked());
    c.bEnableVBR = BeBool(cbVBROn->isChecked());
    const auto quality = ParseInt32(Ss(cbVBR->currentText()));
    if (!quality) {
        MessageDlg("Error setting parameters for Vantle MP3 Encoder.", mtError, mbOK);
        return;
    }
    c.nVBRQuality = *quality;
    // The four Allow and VBR switches are kept as bytes of btReserved, set to BE_RESERVED_YES or
    // 0. ShowSettings tests for exactly BE_RESERVED_YES, so any other byte reads as off.
    const auto flag = [](bool on) { return on ? BE_RESERVED_YES : std::uint8_t{0}; };
    c.btReserved[BE_RESERVED_INTENSITY] = flag(cbIntensity->isChecked());
    c.btReserved[BE_RESERVED_MIDSIDE] = flag(cbMidside->isChecked());
    c.btReserved[BE_RESERVED_DOWNMIX] = flag(cbDownmix->isChecked());
    c.btReserved[BE_RESERVED_VBR] = flag(cbVBROn->isChecked());
}

// Sets only the controls for quality, padding, bits and VBR. The rate, bit rate and mode in the
// config are not shown, because the format boxes get their texts from the registry. Values outside
// the known ones land on the last choice: a dwPsyModel of 3 checks Always, and the next OK stores
// it as 2.
void TFormFhgOptions::ShowSettings(const BE_CONFIG& c) {
    try {
        (c.nPreset == BE_PRESET_FAST     ? rbModeFast
         : c.nPreset == BE_PRESET_NORMAL ? rbModeNormal
                                         : rbModeHigh)
            ->setChecked(true);
        (c.dwPsyModel == 0 ? rbPaddingISO : c.dwPsyModel == 1 ? rbPaddingNever : rbPaddingAlways)->setChecked(true);
        cbCopyright->setChecked(BeIsTrue(c.bCopyright));
        cbPrivate->setChecked(BeIsTrue(c.bPrivate));
        cbCRC->setChecked(BeIsTrue(c.bCRC));
        cbOriginal->setChecked(BeIsTrue(c.bOriginal));
        SetComboText(cbVBR, QString::number(c.nVBRQuality));
        cbIntensity->setChecked(c.btReserved[BE_RESERVED_INTENSITY] == BE_RESERVED_YES);
        cbMidside->setChecked(c.btReserved[BE_RESERVED_MIDSIDE] == BE_RESERVED_YES);
        cbDownmix->setChecked(c.btReserved[BE_RESERVED_DOWNMIX] == BE_RESERVED_YES);
        // The tick follows the btReserved flag and not bEnableVBR. ReadSettings sets both from
        // this box, so the two agree once the settings have been confirmed.
        cbVBROn->setChecked(c.btReserved[BE_RESERVED_VBR] == BE_RESERVED_YES);
    } catch (...) {
        MessageDlg("Error Initialising MP3 Encoder Options Form.", mtError, mbOK);
    }
}

// Stores the config together with settings that are read straight from the controls, so it must
// run while the form still holds them. An exception ends the storing without a message: what was
// written before it stays, and the rest is skipped.
void TFormFhgOptions::StoreSettings(const BE_CONFIG& c) {
    try {
        const std::string& key = registryKey_;
        const auto write = [&key](const char* name, const Variant& v) { WriteRegValue(HKEY_CURRENT_USER, key, name, v); };
        // The texts are stored beside the numbers parsed from them. RestoreSettings refills the
        // boxes from the texts, since the numbers alone are never turned back into an entry.
        write("InFormat", Ss(cbInFormat->currentText()));
        write("OutFormat", Ss(cbOutFormat->currentText()));
        write("dwSampleRate", static_cast<int>(c.dwSampleRate));
        write("dwReSampleRate", static_cast<int>(c.dwReSampleRate));
        write("nMode", c.nMode);
        write("dwBitrate", static_cast<int>(c.dwBitrate));
        write("nPreset", c.nPreset);
        write("dwPsyModel", static_cast<int>(c.dwPsyModel));
        write("nVBRQuality", c.nVBRQuality);
        write("dwMpegVersion", static_cast<int>(c.dwMpegVersion));
        // Each byte gets a value of its own, named btReserved0 to btReserved3; RestoreSettings
        // builds the same names.
        for (int i = 0; i < 4; ++i)
            write(("btReserved" + std::to_string(i)).c_str(), static_cast<int>(c.btReserved[i]));
        write("bPrivate", BeIsTrue(c.bPrivate));
        write("bCRC", BeIsTrue(c.bCRC));
        write("bCopyright", BeIsTrue(c.bCopyright));
        write("bOriginal", BeIsTrue(c.bOriginal));
        write("bWriteVBRHeader", BeIsTrue(c.bWriteVBRHeader));
        write("bEnableVBR", BeIsTrue(c.bEnableVBR));
        write("rbFraunhofer", rbFraunhofer->isChecked());
        write("rbLameEnc", rbLameEnc->isChecked());
        write("WriteId3v2", cbWriteId3v2->isChecked());
        write("TracksAtOnce", dfnTracksAtOnce->value());
        WriteOutputFormat(key, OutputFormat());
        WriteEmbedCoverArt(key, cbEmbedCover->isChecked());
        WriteCoverMaxSize(key, CoverMaxSize());
        WriteCopyFolderImages(key, cbCopyFolderImages->isChecked());
        WriteReplayGainMode(key, ReplayGain());
        WriteChannelChoice(key, Channels());
        WriteLossySources(key, LossySources());
    } catch (...) {
    }
}

// Takes the incoming config as the defaults: a field is handed to the registry read with its
// present value. The settings outside the config go directly into the controls. An exception stops
// the restoring at that point and shows a message, with the controls set so far left as they are.
void TFormFhgOptions::RestoreSettings(BE_CONFIG& c) {
    try {
        const std::string& key = registryKey_;
        SetComboText(cbInFormat, Qs(RegText(key, "InFormat", "44100 Hz - Stereo - 172 kbps")));
        SetComboText(cbOutFormat, Qs(RegText(key, "OutFormat", "44100 Hz - Stereo - 128 kbps")));
        // This call builds the list for the restored source format but also selects its first
        // entry, so the stored output format has to be set after it.
        FillOutFormats();
        SetComboText(cbOutFormat, Qs(RegText(key, "OutFormat", "44100 Hz - Stereo - 128 kbps")));
        c.dwSampleRate = static_cast<std::uint32_t>(RegInt(key, "dwSampleRate", static_cast<int>(c.dwSampleRate)));
        c.dwReSampleRate = static_cast<std::uint32_t>(RegInt(key, "dwReSampleRate", static_cast<int>(c.dwReSampleRate)));
        c.nMode = RegInt(key, "nMode", c.nMode);
        c.dwBitrate = static_cast<std::uint32_t>(RegInt(key, "dwBitrate", static_cast<int>(c.dwBitrate)));
        c.nPreset = RegInt(key, "nPreset", c.nPreset);
        c.dwPsyModel = static_cast<std::uint32_t>(RegInt(key, "dwPsyModel", static_cast<int>(c.dwPsyModel)));
        c.dwMpegVersion = static_cast<std::uint32_t>(RegInt(key, "dwMpegVersion", 1));
        c.nVBRQuality = RegInt(key, "nVBRQuality", c.nVBRQuality);
        for (int i = 0; i < 4; ++i)
            c.btReserved[i] = static_cast<std::uint8_t>(
                RegInt(key, ("btReserved" + std::to_string(i)).c_str(), c.btReserved[i]));
        c.bPrivate = BeBool(RegBool(key, "bPrivate", BeIsTrue(c.bPrivate)));
        c.bCRC = BeBool(RegBool(key, "bCRC", BeIsTrue(c.bCRC)));
        c.bCopyright = BeBool(RegBool(key, "bCopyright", BeIsTrue(c.bCopyright)));
        c.bOriginal = BeBool(RegBool(key, "bOriginal", BeIsTrue(c.bOriginal)));
        c.bWriteVBRHeader = BeBool(RegBool(key, "bWriteVBRHeader", BeIsTrue(c.bWriteVBRHeader)));
        c.bEnableVBR = BeBool(RegBool(key, "bEnableVBR", BeIsTrue(c.bEnableVBR)));
        // The order decides conflicts. Qt will not uncheck the checked button of an exclusive
        // group, so a stored false changes nothing by itself; only a true moves the choice. With
        // Fraunhofer true and LAME false, the first line selects Fraunhofer and the second does
        // nothing. With both true, LAME wins because it comes last.
        rbFraunhofer->setChecked(RegBool(key, "rbFraunhofer", rbFraunhofer->isChecked()));
        rbLameEnc->setChecked(RegBool(key, "rbLameEnc", rbLameEnc->isChecked()));
        cbWriteId3v2->setChecked(RegBool(key, "WriteId3v2", true));
        // A value edited by hand is brought into range.
        dfnTracksAtOnce->setValue(ClampTracksAtOnce(RegInt(key, "TracksAtOnce", DefaultTracksAtOnce())));
        // Goes through the setter, which also brings up the page of the restored format and
        // enables or disables the AAC bit rate controls to match.
        SetOutputFormat(ReadOutputFormat(key));
        cbEmbedCover->setChecked(ReadEmbedCoverArt(key));
        SetCoverMaxSize(ReadCoverMaxSize(key));
        cbCopyFolderImages->setChecked(ReadCopyFolderImages(key));
        SetReplayGain(ReadReplayGainMode(key));
        SetChannels(ReadChannelChoice(key));
        SetLossySources(ReadLossySources(key));
        rbLameEnc->setVisible(RegBool(key, "UseLameEnc", !rbLameEnc->isHidden()));
        rbBladeEnc->setVisible(false);
        ShowSettings(c);
        // Comes last, so the encoder files found on the system decide which encoder buttons are
        // shown.
        CheckEncoders();
    } catch (...) {
        MessageDlg("Error reading from the Registry!", mtError, mbOK);
    }
}

void TFormFhgOptions::CheckEncoders() { DetectEncoders(); }

// Shows a button for each encoder whose file exists and returns whether there is at least one. A
// path under HKEY_LOCAL_MACHINE takes precedence over the default file name in the system folder.
// Only visibility changes: a hidden button may still be the checked one.
bool TFormFhgOptions::DetectEncoders() {
    const std::string system = TVLConstants::GetWindowsFolder();
    const std::string fhg = ReadRegValue(HKEY_LOCAL_MACHINE, MakerKey, "FhgEncoder", system + "/vlfhgenct.dll").AsString();
    const std::string lame = ReadRegValue(HKEY_LOCAL_MACHINE, MakerKey, "LameEnc", system + "/lame_enc.dll").AsString();
    rbFraunhofer->setVisible(FileExists(fhg));
    rbLameEnc->setVisible(FileExists(lame));
    rbBladeEnc->setVisible(false);
    // isHidden tells whether the button itself was hidden. isVisible would also be false while the
    // dialog is not on screen, and the answer would then be no before the first showing.
    return !rbFraunhofer->isHidden() || !rbLameEnc->isHidden();
}

// Tests LAME alone, so with any other button checked the answer is vletFraunhofer.
TVLMP3EncoderType TFormFhgOptions::EncoderType() const {
    return rbLameEnc->isChecked() ? vletLameEnc : vletFraunhofer;
}

// Checks the button for the type, with everything other than vletLameEnc meaning Fraunhofer, and
// the toggled signal then updates the options. The LAME button is shown without looking for its
// file; a later DetectEncoders decides its visibility again.
void TFormFhgOptions::SetEncoderType(TVLMP3EncoderType type) {
    QRadioButton* rb = type == vletLameEnc ? rbLameEnc : rbFraunhofer;
    rb->setChecked(true);
    rb->setEnabled(true);
    rbLameEnc->setVisible(true);
    rbBladeEnc->setVisible(false);
}

bool TFormFhgOptions::LameSelected() const { return rbLameEnc->isChecked(); }
bool TFormFhgOptions::WriteId3v2() const { return cbWriteId3v2->isChecked(); }
int TFormFhgOptions::DefaultTracksAtOnce() {
    // The namespace must be spelled out: without it the name would find this member first and the
    // function would call itself without end.
    return vac::DefaultTracksAtOnce();
}

int TFormFhgOptions::TracksAtOnce() const { return dfnTracksAtOnce->value(); }

bool TFormFhgOptions::EmbedCover() const { return cbEmbedCover->isChecked(); }
unsigned TFormFhgOptions::CoverMaxSize() const { return cbCoverSize->currentData().toUInt(); }
// An added entry goes to the end of the list and stays while the dialog exists, so setting the
// same size again finds it and adds no second one. The getter then returns the size exactly as it
// was stored.
void TFormFhgOptions::SetCoverMaxSize(unsigned side) {
    // A size stored by hand that the list lacks gets an entry of its own.
    int at = cbCoverSize->findData(side);
    if (at < 0) {
        cbCoverSize->addItem(QStringLiteral("At most %1 pixels").arg(side), side);
        at = cbCoverSize->count() - 1;
    }
    cbCoverSize->setCurrentIndex(at);
}
bool TFormFhgOptions::CopyFolderImages() const { return cbCopyFolderImages->isChecked(); }
// A list with nothing selected reports index -1, which the clamp turns into 0, the first entry.
// The upper limit of 2 matches the three entries; Channels and LossySources work in the same way.
TReplayGainMode TFormFhgOptions::ReplayGain() const {
    return static_cast<TReplayGainMode>(std::clamp(cbReplayGain->currentIndex(), 0, 2));
}

void TFormFhgOptions::SetReplayGain(TReplayGainMode mode) { cbReplayGain->setCurrentIndex(static_cast<int>(mode)); }

TChannelChoice TFormFhgOptions::Channels() const {
    return static_cast<TChannelChoice>(std::clamp(cbChannels->currentIndex(), 0, 2));
}

void TFormFhgOptions::SetChannels(TChannelChoice choice) { cbChannels->setCurrentIndex(static_cast<int>(choice)); }

TLossySources TFormFhgOptions::LossySources() const {
    return static_cast<TLossySources>(std::clamp(cbLossySources->currentIndex(), 0, 2));
}

void TFormFhgOptions::SetLossySources(TLossySources mode) { cbLossySources->setCurrentIndex(static_cast<int>(mode)); }

bool TFormFhgOptions::FhgSelected() const { return rbFraunhofer->isChecked(); }

// For MP3 the text is whatever stands in the output format box, typed text included. The other
// formats have no such box, so their text is made from the settings.
std::string TFormFhgOptions::OutFormatText() const {
    const TOutputFormat format = OutputFormat();
    if (format.Kind != TOutputKind::Mp3) return OutputFormatText(format);
    return Ss(cbOutFormat->currentText());
}

std::string TFormFhgOptions::EncoderDescription() const {
    // There is no default branch, so a compiler that warns about unhandled enum values can point
    // here when a format is added. Mp3 leaves the switch because its answer depends on the encoder
    // button.
    switch (OutputFormat().Kind) {
        case TOutputKind::Opus:
            return "Opus writer";
        case TOutputKind::Vorbis:
            return "Ogg Vorbis writer";
        case TOutputKind::Flac:
            return "FLAC writer";
        case TOutputKind::Aac:
            return "AAC writer";
        case TOutputKind::Alac:
            return "Apple Lossless writer";
        case TOutputKind::Mp3:
            break;
    }
    if (!rbFraunhofer->isChecked()) return "No MP3 Encoder to use";
    const char* mode = rbModeFast->isChecked() ? "Fast Mode" : rbModeNormal->isChecked() ? "Normal Mode" : "High Quality Mode";
    return std::string("Fraunhofer MP3 Encoder, ") + mode;
}

// Collects the settings of all formats and not just the page on show, so storing them keeps what
// was chosen for the others. A bit rate of 0 stands for the default for the channels: with "Set
// to" checked and 96 in the box the result is 96, with the default checked it is 0 whatever the
// box holds.
TOutputFormat TFormFhgOptions::OutputFormat() const {
    TOutputFormat f;
    f.Kind = static_cast<TOutputKind>(std::max(0, cbOutputKind->currentIndex()));
    f.OpusBitrate = rbOpusDefaultBitrate->isChecked() ? 0 : dfnOpusBitrate->value();
    f.OpusMode = static_cast<TOpusMode>(std::max(0, cbOpusMode->currentIndex()));
    f.OpusComplexity = dfnOpusComplexity->value();
    f.VorbisQuality = dfnVorbisQuality->value();
    f.FlacLevel = dfnFlacLevel->value();
    f.FlacBits = cbFlacBits->currentIndex() == 1 ? 16 : 0;
    f.AacBitrate = rbAacDefaultBitrate->isChecked() ? 0 : static_cast<std::uint32_t>(dfnAacBitrate->value());
    f.AacVbr = kAacHasVbr ? std::max(0, cbAacVbr->currentIndex()) : 0;
    // The limit is reported for Opus as well, although the list is disabled then, so the choice is
    // still there after switching back to another format.
    f.MaxRate = cbMaxRate->currentIndex() == 1 ? 48000 : cbMaxRate->currentIndex() == 2 ? 44100 : 0;
    return f;
}

// The reverse of OutputFormat. Values the controls cannot show are brought to one they can: the
// spin boxes clamp to their ranges, a FlacBits other than 16 becomes "As the source", and an
// AacVbr of 7 becomes 5. The next OutputFormat returns the adjusted value.
void TFormFhgOptions::SetOutputFormat(const TOutputFormat& f) {
    cbOutputKind->setCurrentIndex(static_cast<int>(f.Kind));
    (f.OpusBitrate == 0 ? rbOpusDefaultBitrate : rbOpusBitrate)->setChecked(true);
    // The box keeps the last bit rate chosen while the default is on.
    if (f.OpusBitrate != 0) dfnOpusBitrate->setValue(f.OpusBitrate);
    cbOpusMode->setCurrentIndex(static_cast<int>(f.OpusMode));
    dfnOpusComplexity->setValue(f.OpusComplexity);
    dfnVorbisQuality->setValue(f.VorbisQuality);
    dfnFlacLevel->setValue(f.FlacLevel);
    cbFlacBits->setCurrentIndex(f.FlacBits == 16 ? 1 : 0);
    (f.AacBitrate == 0 ? rbAacDefaultBitrate : rbAacBitrate)->setChecked(true);
    if (f.AacBitrate != 0) dfnAacBitrate->setValue(static_cast<int>(f.AacBitrate));
    cbAacVbr->setCurrentIndex(kAacHasVbr ? std::clamp(f.AacVbr, 0, 5) : 0);
    // Called directly because the lines above fire no signal when they leave the radio buttons and
    // the list as they were.
    ShowAacBitrate();
    // Only the two offered limits are recognised. A MaxRate of 96000, for example, selects "As the
    // source" and reads back as 0.
    cbMaxRate->setCurrentIndex(f.MaxRate == 48000 ? 1 : f.MaxRate == 44100 ? 2 : 0);
    // Needed when the format was already the current one, since the list then fires no signal.
    ShowFormatPage();
}

// Shows the page of the chosen format and hides the other five. It runs on each change of the
// list, whether by the user or by code, and also inside FitEveryFormat, where it must leave the
// dialog's size alone.
void TFormFhgOptions::ShowFormatPage() {
    const auto kind = static_cast<TOutputKind>(std::max(0, cbOutputKind->currentIndex()));
    panelMp3->setVisible(kind == TOutputKind::Mp3);
    gbOpus->setVisible(kind == TOutputKind::Opus);
    gbVorbis->setVisible(kind == TOutputKind::Vorbis);
    gbFlac->setVisible(kind == TOutputKind::Flac);
    gbAac->setVisible(kind == TOutputKind::Aac);
    gbAlac->setVisible(kind == TOutputKind::Alac);
    cbMaxRate->setEnabled(kind != TOutputKind::Opus);  // its page says why
    // Fit the page now: the showing may have just restored another format.
    if (!layout()) return;
    // Makes the layout take in the pages just shown and hidden, so that the size asked for below
    // belongs to the new page.
    layout()->activate();
    // A page that has grown since the dialog was measured widens it, never the other way.
    if (const QSize need = layout()->totalSizeHint(); !measuring_ && (need.width() > width() || need.height() > height()))
        setFixedSize(size().expandedTo(need));
}

// Disabling leaves the radio buttons and the number as they are, so going back to "Off" brings the
// earlier bit rate choice back. With quality 3 selected all three controls are disabled; with
// "Off" the number is enabled only while "Set to" is checked.
void TFormFhgOptions::ShowAacBitrate() {
    // A VBR quality takes the place of the bit rate.
    const bool cbr = cbAacVbr->currentIndex() <= 0;
    rbAacDefaultBitrate->setEnabled(cbr);
    rbAacBitrate->setEnabled(cbr);
    dfnAacBitrate->setEnabled(cbr && rbAacBitrate->isChecked());
}

void TFormFhgOptions::FitEveryFormat() {
    QLayout* top = layout();
    if (!top || measuring_) return;
    // The dialog takes the size it has with the largest format, whatever rows
    // each format shows, so choosing another format neither resizes nor moves it.
    measuring_ = true;
    // The measuring below really switches the list through every format, so the user's choice is
    // remembered and put back at the end.
    const int chosen = cbOutputKind->currentIndex();
    // Starts from the least size the layout can live with, and the loop then raises width and
    // height separately. Pages needing 500 by 260 and 480 by 300 give 500 by 300.
    QSize most = top->totalMinimumSize();
    for (int i = 0; i < cbOutputKind->count(); ++i) {
        // Changing the index runs ShowFormatPage through the signal, which swaps the page to be
        // measured. For the format already chosen no signal comes, but its page is the one on
        // show.
        cbOutputKind->setCurrentIndex(i);
        // Drops the size hints the layout has cached, so the next line measures the current page
        // and not an earlier one.
        top->invalidate();
        most = most.expandedTo(top->totalSizeHint());
    }
    // Put back while measuring_ is still set, so the ShowFormatPage this triggers does not resize
    // the dialog either.
    cbOutputKind->setCurrentIndex(chosen);
    top->invalidate();
    measuring_ = false;
    // Unlike ShowFormatPage, which only enlarges, this may also shrink the dialog, for example
    // after an encoder button has been hidden. A fixed size also means the user cannot resize it.
    setFixedSize(most);
    top->activate();
}

// Padding, intensity and downmix are offered for Fraunhofer only; the rest stays available with
// each encoder. Disabled controls keep their state, and ReadSettings still reads them, so a switch
// of encoder and back loses nothing.
void TFormFhgOptions::SedeModeOptions() {
    const bool fhg = rbFraunhofer->isChecked();
    gbPadding->setEnabled(fhg);
    cbIntensity->setEnabled(fhg);
    cbDownmix->setEnabled(fhg);
    cbMidside->setEnabled(true);
    gbQuality->setEnabled(true);
    cbVBROn->setEnabled(true);
    cbVBR->setEnabled(true);
    lblVBR->setEnabled(true);
}

// Gives the editable boxes the chosen font and colour and the form its background. The caption
// colour turns on a lightness of 128 on a scale of 0 to 255: a grey of 64, 64, 64 gets white
// captions, one of 200, 200, 200 black ones.
void TFormFhgOptions::ApplyFont(const TFont& font, const QColor& color) {
    for (QComboBox* box : {cbInFormat, cbOutFormat, cbVBR}) ApplyFieldLook(box, font, color);
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    // The captions stay readable on any background.
    p.setColor(QPalette::WindowText, color.lightness() < 128 ? Qt::white : Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    // Spin boxes and drop-down lists keep the system's look whole: in the
    // form's colours their arrows would vanish.
    for (QWidget* w : std::initializer_list<QWidget*>{dfnTracksAtOnce, dfnOpusBitrate, dfnOpusComplexity,
                                                      dfnVorbisQuality, dfnFlacLevel, cbOutputKind, cbOpusMode,
                                                      cbFlacBits, cbMaxRate, dfnAacBitrate, cbAacVbr}) {
        // Starts from the palette the application has for this kind of widget and not from w's
        // own, which may already carry the form's colours.
        QPalette plain = QApplication::palette(w);
        for (int g = 0; g < QPalette::NColorGroups; ++g)
            for (int r = 0; r < QPalette::NColorRoles; ++r) {
                const auto group = static_cast<QPalette::ColorGroup>(g);
                const auto role = static_cast<QPalette::ColorRole>(r);
                // Writing each colour back over itself looks idle, but it marks the role as set.
                // Qt lets a widget inherit every role it has not set from its parent, so without
                // this the form's colours would still come through.
                plain.setColor(group, role, plain.color(group, role));
            }
        w->setPalette(plain);
    }
    // The new font and look can change how much room the controls need, so the dialog is measured
    // again once all of it is applied.
    FitEveryFormat();
}

}  // namespace vac
