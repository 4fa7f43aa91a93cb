#pragma once
// The output options dialog: which format the tracks are written in and that
// writer's settings. For MP3 the encoder, the MP3 format and its settings,
// turned into a BE_CONFIG record; everything kept under the registry key.
#include <string>

#include "encoders/BeConfig.h"
#include "encoders/Loudness.h"
#include "encoders/LossyCopy.h"
#include "encoders/OutputFormat.h"
#include "support/TracksAtOnce.h"
#include "support/ui/DialogButtons.h"
#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace vac {

class TVLButton;

class TFormFhgOptions : public TOkCancelHelpForm<TFormHHCtrl> {
    Q_OBJECT
public:
    TFormFhgOptions(QWidget* owner, std::string registryKey);

    void GetHelpTopic(int helpContext, std::string& topic) override;

    void pbCancelClick() override;
    virtual void cbInFormatChange();
    void pbOKClick() override;
    virtual void SedeModeOptions();
    void pbHelpClick() override;

    virtual void FillOutFormats();
    virtual TVLMP3EncoderType EncoderType() const;
    virtual void SetEncoderType(TVLMP3EncoderType type);
    virtual const std::string& RegistryKey() const { return registryKey_; }
    virtual void SetRegistryKey(std::string key) { registryKey_ = std::move(key); }
    virtual void CheckEncoders();
    virtual void ReadSettings(BE_CONFIG& config);
    virtual void ShowSettings(const BE_CONFIG& config);
    // Runs the dialog; true when OK was pressed.
    virtual bool Execute();
    virtual void StoreSettings(const BE_CONFIG& config);
    virtual void RestoreSettings(BE_CONFIG& config);
    virtual bool LameSelected() const;
    virtual bool FhgSelected() const;
    virtual bool BladeSelected() const { return false; }
    // What a track added now keeps as its own format: the MP3 format text,
    // or OutputFormatText for another format.
    virtual std::string OutFormatText() const;
    virtual std::string EncoderDescription() const;
    // The chosen format and the settings of its writer.
    TOutputFormat OutputFormat() const;
    void SetOutputFormat(const TOutputFormat& format);
    // Shows a radio button for each encoder library file that exists; true
    // when there is one.
    virtual bool DetectEncoders();
    virtual void ApplyFont(const TFont& font, const QColor& color);

    bool OKPressed() const { return ok_; }
    // "Write ID3v2 tag": converted MP3 streams get an ID3v2 tag besides the ID3v1 one.
    bool WriteId3v2() const;
    // "Tracks at once": how many tracks a batch converts side by side, 1 to
    // MaxTracksAtOnce; the number of cores unless the user chose.
    static constexpr int MaxTracksAtOnce = kMaxTracksAtOnce;
    static int DefaultTracksAtOnce();
    int TracksAtOnce() const;
    // "Embed cover art": every format's output carries its track's cover.
    bool EmbedCover() const;
    // "Cover size": the longest side a cover keeps (0: as it is); the list
    // offers kCoverSizeChoices.
    static constexpr unsigned kCoverSizeChoices[] = {300, 500, 600, 800, 1000};
    unsigned CoverMaxSize() const;
    void SetCoverMaxSize(unsigned side);
    // "Copy folder images": a cover.jpg beside the files of each output folder.
    bool CopyFolderImages() const;
    // "ReplayGain": off, track, or track and album (the default).
    TReplayGainMode ReplayGain() const;
    void SetReplayGain(TReplayGainMode mode);

    QLabel* lblOutputKind;
    QComboBox* cbOutputKind;  // in the order of TOutputKind
    QWidget* panelMp3;        // every MP3 control
    QGroupBox* gbOpus;
    QLabel* lblOpusBitrate;
    QRadioButton* rbOpusDefaultBitrate;
    QRadioButton* rbOpusBitrate;
    QSpinBox* dfnOpusBitrate;
    QLabel* lblOpusMode;
    QComboBox* cbOpusMode;  // in the order of TOpusMode
    QLabel* lblOpusComplexity;
    QSpinBox* dfnOpusComplexity;
    QGroupBox* gbVorbis;
    QLabel* lblVorbisQuality;
    QSpinBox* dfnVorbisQuality;
    QGroupBox* gbFlac;
    QLabel* lblFlacLevel;
    QSpinBox* dfnFlacLevel;
    QLabel* lblFlacBits;
    QComboBox* cbFlacBits;  // as the source, 16 bits
    QGroupBox* gbAac;
    QLabel* lblAacBitrate;
    QRadioButton* rbAacDefaultBitrate;
    QRadioButton* rbAacBitrate;
    QSpinBox* dfnAacBitrate;
    QLabel* lblAacVbr;
    QComboBox* cbAacVbr;  // off (constant bit rate), then the qualities 1..5
    QGroupBox* gbAlac;
    QLabel* lblMaxRate;
    QComboBox* cbMaxRate;   // as the source, at most 48 kHz, at most 44.1 kHz: every format
    QLabel* lblOpusRateNote;
    QLabel* lblInFormat;
    QComboBox* cbInFormat;
    QLabel* lblOutFormat;
    QComboBox* cbOutFormat;
    QGroupBox* gbEncoder;
    QRadioButton* rbLameEnc;
    QRadioButton* rbFraunhofer;
    QRadioButton* rbBladeEnc;
    QGroupBox* gbQuality;
    QRadioButton* rbModeFast;
    QRadioButton* rbModeNormal;
    QRadioButton* rbModeHigh;
    QGroupBox* gbPadding;
    QRadioButton* rbPaddingISO;
    QRadioButton* rbPaddingAlways;
    QRadioButton* rbPaddingNever;
    QGroupBox* gbAdvanced;
    QCheckBox* cbPrivate;
    QCheckBox* cbCRC;
    QCheckBox* cbCopyright;
    QCheckBox* cbOriginal;
    QCheckBox* cbIntensity;
    QCheckBox* cbMidside;
    QCheckBox* cbDownmix;
    QCheckBox* cbVBROn;
    QLabel* lblVBR;
    QComboBox* cbVBR;
    QCheckBox* cbWriteId3v2;
    QLabel* lblTracksAtOnce;
    QSpinBox* dfnTracksAtOnce;
    QCheckBox* cbEmbedCover;
    QLabel* lblCoverSize;
    QComboBox* cbCoverSize;  // its data: the side, 0 for "As it is"
    QCheckBox* cbCopyFolderImages;
    QLabel* lblReplayGain;
    QComboBox* cbReplayGain;  // in the order of TReplayGainMode
    QLabel* lblChannels;
    QComboBox* cbChannels;  // in the order of TChannelChoice
    // The channels written, for every format.
    TChannelChoice Channels() const;
    void SetChannels(TChannelChoice choice);
    QLabel* lblLossySources;
    QComboBox* cbLossySources;  // in the order of TLossySources
    // What becomes of an MP3, Opus or Ogg Vorbis source.
    TLossySources LossySources() const;
    void SetLossySources(TLossySources mode);

protected:
    void FormActivate() override;

private:
    void FormCreate();
    // Shows the settings of the chosen format only.
    void ShowFormatPage();
    // The AAC bit rate rows are off while a VBR quality is chosen.
    void ShowAacBitrate();
    // Fixes the dialog at its size with the format that needs the most room.
    void FitEveryFormat();

    std::string registryKey_;
    bool ok_ = false;
    bool measuring_ = false;
};

// Sets an editable box's text, selecting the equal entry when there is one.
void SetComboText(QComboBox* box, const QString& text);

}  // namespace vac
