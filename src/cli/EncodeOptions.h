#pragma once
// The options of vantle-encode and the encoder settings they stand for.
#include <string>
#include <vector>

#include "batch/BatchRunner.h"
#include "encoders/BeConfig.h"

namespace vac::cli {

struct EncodeOptions {
    std::string outputFolder = ".";
    std::string format = "mp3";      // mp3, opus, vorbis, flac, aac, alac
    unsigned bitrate = 128;
    bool bitrateGiven = false;       // -b given: the fhg encoder otherwise picks what the rate carries
    std::string mode = "stereo";     // stereo, joint, mono
    std::string quality = "normal";  // MP3: fast, normal, high; Vorbis: -1 to 10; AAC: VBR 1 to 5
    bool qualityGiven = false;
    int level = 5;                   // FLAC compression level, 0 to 8
    bool levelGiven = false;
    std::string bits = "keep";       // FLAC: keep or 16
    std::string maxRate = "keep";    // every format: keep, 48000 or 44100
    bool bitsGiven = false;
    std::string opusMode = "vbr";    // vbr, cvbr, cbr
    int complexity = 10;             // Opus, 0 to 10
    std::vector<std::string> opusOptions;  // options given that only Opus takes
    int vbrQuality = -1;             // 0..10, or -1 for a constant bit rate
    bool crc = false, privateBit = false, copyright = false, original = false;
    bool wavContainer = false;
    std::string encoder = "lame";  // lame or fhg
    unsigned rate = 0;             // output sample rate (fhg); 0: the source's
    // Tag values for converted files; the source's own tags fill what they leave empty.
    std::string artist, album, year, genre, comment;
    std::string albumArtist;
    unsigned disc = 0, discTotal = 0;  // --disc N[/M]; 0: the source's
    bool noId3v2 = false;   // the ID3v1 tag only
    bool noCover = false;   // no cover art in the files written
    unsigned coverMax = 0;  // --cover-max N: covers scaled to at most N pixels a side; 0: as they are
    bool copyFolderImages = false;  // a cover.jpg in each output folder
    std::string replayGain = "album";  // off, track, album
    std::string channels = "keep";     // keep, stereo, mono
    std::string lossy = "same-format"; // convert, copy, same-format: MP3, Opus and Vorbis sources
    std::string tracklist;  // convert the tracks of this saved track list
    bool decode = false;    // write 16-bit PCM WAV files instead of MP3 files
    bool dryRun = false;    // print what would be done instead
    bool info = false;      // print what the MP3 files hold instead
    bool help = false;
    bool listGenres = false;  // print the genre table instead
    unsigned jobs = 0;  // tracks converted at once; 0: one per processor core
    std::vector<std::string> mp3Options;  // options given that shape an MP3 or its tag
    std::string pattern = "{name}";     // the outputs' names below the output folder
    std::string existing = "rename";    // rename, skip, replace, newer, sync: an output that is there
    std::vector<std::string> files;
    std::vector<std::string> folders;   // -r: their audio files, with their folders below them
};

// Parses the command line (without the program name). Throws UsageError.
EncodeOptions ParseEncodeOptions(const std::vector<std::string>& args);

struct UsageError {
    std::string message;
};

// The genre table's name for a name in any letter case or a number; throws
// UsageError, which says how to list the names.
std::string GenreName(const std::string& text);
// "0 Blues\n1 Classic Rock\n...": what --list-genres prints.
std::string GenreList();

// The settings record the encoder options window would fill for these options.
BE_CONFIG SettingsFor(const EncodeOptions& options);

// The output format and its writer's settings (MP3 for "mp3").
TOutputFormat OutputFormatFor(const EncodeOptions& options);

// The batch the options describe (without its tracks).
BatchOptions BatchOptionsFor(const EncodeOptions& options);

const char* UsageText();

}  // namespace vac::cli
