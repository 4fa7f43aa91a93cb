/*
 * Turns the words of a command line into checked options, and those into the settings a batch runs
 * with. ParseEncodeOptions walks the arguments once and offers each option to the Take functions,
 * which store its value and judge it where it can be judged alone. Rules between options wait
 * until the whole line is read, so they hold whatever order the options came in. BatchOptionsFor
 * then builds the batch's settings from the result through SettingsFor and OutputFormatFor, the
 * second of which the checks use as well. Bad input leaves as a UsageError that carries the
 * message.
 */
#include "cli/EncodeOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string_view>


#include "encoders/Mp3Formats.h"
#include "support/ConfigStore.h"
#include "support/OutputPattern.h"
#include "support/TracksAtOnce.h"
#include "tags/CoverScale.h"
#include "tags/Genres.h"
#include "tags/TrackTag.h"

namespace vac::cli {

namespace {

// The limit of nine digits keeps the conversions that follow from overflowing: 999999999 fits a
// 32-bit int, signed or not. Leading zeros count towards it, so "0000000001" is refused. Empty
// text, signs and spaces fail too, which strtoul alone would let pass.
bool Digits(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Being noreturn, it can stand as the whole failure branch of a parser, with nothing to return
// after it.
[[noreturn]] void NotAWholeNumber(const std::string& option, const std::string& text) {
    throw UsageError{option + " needs a whole number, not '" + text + "'"};
}

// Takes no sign at all: "-1" fails in Digits, where strtoul would have wrapped it to a huge
// number.
unsigned ParseUnsigned(const std::string& option, const std::string& text) {
    if (!Digits(text)) NotAWholeNumber(option, text);
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// Compares exactly, letter case included. Most callers store the value first and check it
// afterwards, which works because the exception abandons the whole parse and with it the
// half-filled options.
void OneOf(const std::string& option, const std::string& value, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed)
        if (value == a) return;
    // Reached only when nothing matched; the allowed words are joined in the order the caller gave
    // them, as in "vbr, cvbr, cbr".
    std::string list;
    for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    throw UsageError{option + " takes one of " + list + ", not '" + value + "'"};
}

// The bit rates an MPEG audio layer III stream can have (MPEG-1 and MPEG-2).
constexpr unsigned kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// Both MPEG versions' rates in one table, so being listed is necessary but not sufficient: 144
// exists only at the lower sample rates and 320 only from 32000 Hz up. CheckCombination tests the
// bit rate against the sample rate afterwards.
constexpr unsigned kBitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};

}  // namespace

namespace {

bool Listed(const std::string& a, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return a == n; });
}

// What only an encoded file (or its tag) takes, for the check against --decode.
bool IsMp3Option(const std::string& a) {
    // ParseEncodeOptions collects the options named here in mp3Options, and CheckCombination
    // refuses --decode when that list is not empty. An option is matched by name alone, so it
    // counts even when its value equals the default.
    return Listed(a, {"-b", "--mode", "--quality", "--vbr", "--crc", "--private", "--copyright", "--original", "--wav",
                      "--encoder", "--rate", "--artist", "--album", "--year", "--genre", "--comment", "--format",
                      "--level", "--opus-mode", "--complexity", "--replaygain", "--bits", "--max-rate"});
}

// What only an MP3 stream takes: the other formats refuse them.
bool IsMp3StreamOption(const std::string& a) {
    // Tested against the options as typed, not their values: "--mode stereo --format flac" is
    // refused although stereo is the default. A new option that only makes sense for MP3 streams
    // has to be added here to be refused elsewhere.
    return Listed(a, {"--mode", "--vbr", "--crc", "--private", "--copyright", "--original", "--wav", "--encoder",
                      "--rate", "--no-id3v2"});
}

// Strips one leading minus and judges the rest with Digits, so "-1" gives -1, while "-", "--5" and
// "+5" are refused. The result lies within 999999999 either side of zero, so neither the cast nor
// the sign change can overflow.
int ParseSigned(const std::string& option, const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (!Digits(digits)) NotAWholeNumber(option, text);  // the value as given, sign and all
    return (negative ? -1 : 1) * static_cast<int>(std::strtoul(digits.c_str(), nullptr, 10));
}

// Each row ties an option's name to the bool member it sets, so a new switch needs a row and a
// field but no new branch. A switch can only be turned on; giving it twice changes nothing. False
// means the name is not a switch and the caller asks the next function.
bool TakeSwitch(EncodeOptions& o, const std::string& a) {
    static const struct {
        const char* name;
        bool EncodeOptions::*field;
    } kSwitches[] = {
        {"-h", &EncodeOptions::help},          {"--help", &EncodeOptions::help},
        {"--crc", &EncodeOptions::crc},        {"--private", &EncodeOptions::privateBit},
        {"--copyright", &EncodeOptions::copyright}, {"--original", &EncodeOptions::original},
        {"--wav", &EncodeOptions::wavContainer},    {"--list-genres", &EncodeOptions::listGenres},
        {"--no-id3v2", &EncodeOptions::noId3v2},    {"--decode", &EncodeOptions::decode},
        {"--dry-run", &EncodeOptions::dryRun},      {"--info", &EncodeOptions::info},
        {"--no-cover", &EncodeOptions::noCover},    {"--copy-folder-images", &EncodeOptions::copyFolderImages},
    };
    for (const auto& s : kSwitches)
        if (a == s.name) {
            // The member access binds tighter than the pointer-to-member operator, so this reads
            // as o.*(s.field): the field the row names, in this set of options.
            o.*s.field = true;
            return true;
        }
    return false;
}

using ValueOf = std::function<const std::string&()>;

// Returns whether the name was one of its own. Calling value() moves the parser on by one
// argument, so it may be called only inside the matching branch and only once there; a call before
// the name is known would swallow the next argument. When an option is repeated, its last value
// stands.
bool TakeFormatOption(EncodeOptions& o, const std::string& a, const ValueOf& value) {
    if (a == "--format") {
        o.format = value();
        OneOf(a, o.format, {"mp3", "opus", "vorbis", "flac", "aac", "alac"});
    } else if (a == "-b") {
        o.bitrate = ParseUnsigned(a, value());
        // Separates a typed -b from the default bit rate, even when the number is the same. The
        // checks refuse -b for lossless formats by it, Opus and AAC take the number only when it
        // is set, and the fhg encoder chooses its own rate when it is not.
        o.bitrateGiven = true;
    } else if (a == "--mode") {
        o.mode = value();
        OneOf(a, o.mode, {"stereo", "joint", "mono"});
    } else if (a == "--quality") {
        // Kept as text because its meaning depends on --format, which may come later on the line:
        // a word for MP3, a number for Vorbis or AAC. CheckFormatOptions judges it once the format
        // is known.
        o.quality = value();
        o.qualityGiven = true;
    } else if (a == "--level") {
        // Only the form of the number is checked here. The range is left to OutputSettingsProblem,
        // which CheckFormatOptions asks after the whole line is read; the same goes for
        // --complexity.
        o.level = ParseSigned(a, value());
        o.levelGiven = true;
    } else if (a == "--bits") {
        o.bits = value();
        OneOf(a, o.bits, {"16", "keep"});
        o.bitsGiven = true;
    } else if (a == "--max-rate") {
        o.maxRate = value();
        OneOf(a, o.maxRate, {"48000", "44100", "keep"});
    } else if (a == "--opus-mode") {
        o.opusMode = value();
        OneOf(a, o.opusMode, {"vbr", "cvbr", "cbr"});
        // The name is remembered, not just the fact, so that the message for another format can
        // point at the first Opus option typed.
        o.opusOptions.push_back(a);
    } else if (a == "--complexity") {
        o.complexity = ParseSigned(a, value());
        o.opusOptions.push_back(a);
    } else if (a == "--vbr") {
        // Read as unsigned because a negative quality must not come from the user: below zero,
        // vbrQuality means a constant bit rate to SettingsFor and CheckCombination.
        const unsigned q = ParseUnsigned(a, value());
        if (q > LAME_VBR_QUALITY_MAX)
            throw UsageError{"--vbr takes a quality from 0 to " + std::to_string(LAME_VBR_QUALITY_MAX)};
        o.vbrQuality = static_cast<int>(q);
    } else if (a == "--encoder") {
        o.encoder = value();
        OneOf(a, o.encoder, {"lame", "fhg"});
    } else if (a == "--rate") {
        o.rate = ParseUnsigned(a, value());
        // Zero is not in the table, so "--rate 0" fails here and a rate of 0 keeps its one meaning
        // further on: none was given.
        if (std::find(std::begin(kRates), std::end(kRates), o.rate) == std::end(kRates))
            throw UsageError{"--rate " + std::to_string(o.rate) + " is not an MP3 sample rate"};
    } else {
        return false;
    }
    return true;
}

// The free texts (artist, album, album artist, comment) are taken as they come, even when they
// begin with a dash, because a name may do so: "--artist --x" stores "--x". NotAnOption is
// therefore not used here.
bool TakeTagOption(EncodeOptions& o, const std::string& a, const ValueOf& value) {
    if (a == "--artist") {
        o.artist = value();
    } else if (a == "--album") {
        o.album = value();
    } else if (a == "--albumartist") {
        o.albumArtist = value();
    } else if (a == "--disc") {
        // N, or N/M with the number of discs.
        const std::string v = value();
        // "2/3" splits into disc 2 of 3; "2" has no slash, so substr takes the whole text and the
        // total stays 0. An empty side, as in "/3" or "2/", fails as not being a whole number, and
        // so does "1/2/3", whose second part is "2/3".
        const std::size_t slash = v.find('/');
        const auto part = [&](const std::string& text) {
            const unsigned n = ParseUnsigned(a, text);
            // Zero is refused for the total as well, which leaves a discTotal of 0 free to mean
            // that no total was given.
            if (n == 0 || n > 65535) throw UsageError{"--disc takes a disc number from 1 to 65535, as 1 or 1/2"};
            return n;
        };
        o.disc = part(v.substr(0, slash));
        o.discTotal = slash == std::string::npos ? 0 : part(v.substr(slash + 1));
        if (o.discTotal != 0 && o.disc > o.discTotal)
            throw UsageError{"--disc " + v + ": disc " + std::to_string(o.disc) + " of " + std::to_string(o.discTotal) +
                             " discs"};
    } else if (a == "--year") {
        o.year = value();
        // A year passes only when TagYear gives back the very same non-empty text. Anything it
        // would cut or rewrite is refused instead of being changed silently, and an empty value
        // fails too.
        if (TagYear(o.year).empty() || TagYear(o.year) != o.year)
            throw UsageError{"--year takes a year from 1 to 9999, not '" + o.year + "'"};
    } else if (a == "--genre") {
        // Stores the table's name even when a number was typed, so the rest of the program deals
        // with one form.
        o.genre = GenreName(value());
    } else if (a == "--comment") {
        o.comment = value();
    } else {
        return false;
    }
    return true;
}

// The value of an option that names a file, a folder or a pattern: the next
// option is a value left out ("-r -o out"), never a folder named "-o".
const std::string& NotAnOption(const std::string& a, const std::string& value, const char* what) {
    // "-o" and "--" are refused, while "-" and "-5" pass as names, since a lone dash or a digit
    // after it does not look like an option. The cast matters because isalpha is undefined for
    // negative char values, which bytes of UTF-8 names can be. An empty value passes as well;
    // callers that need a name test for that themselves.
    if (value.size() > 1 && value[0] == '-' && (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1]))))
        throw UsageError{a + " needs " + what + ", not the option '" + value + "'" +
                         (std::string_view(what) == "a pattern" ? "" : " (write ./" + value + " for a name that begins with \"-\")")};
    return value;
}

// Options that name a place or a pattern go through NotAnOption; the others have a fixed set of
// words or a range that already turns a stray option away. The value() rule of TakeFormatOption
// holds here too.
bool TakeBatchOption(EncodeOptions& o, const std::string& a, const ValueOf& value) {
    if (a == "-o") {
        o.outputFolder = NotAnOption(a, value(), "a folder");
        if (o.outputFolder.empty()) throw UsageError{"-o needs a folder"};
    } else if (a == "-j" || a == "--jobs") {
        o.jobs = ParseUnsigned(a, value());
        if (o.jobs < static_cast<unsigned>(kMinTracksAtOnce) || o.jobs > static_cast<unsigned>(kMaxTracksAtOnce))
            throw UsageError{a + " takes a number of tracks from " + std::to_string(kMinTracksAtOnce) + " to " +
                             std::to_string(kMaxTracksAtOnce)};
    } else if (a == "--pattern") {
        o.pattern = NotAnOption(a, value(), "a pattern");
        // Checked while parsing, so a pattern with a mistake stops the run before a single file is
        // converted.
        if (const std::string problem = OutputPatternProblem(o.pattern); !problem.empty())
            throw UsageError{"--pattern '" + o.pattern + "': " + problem};
    } else if (a == "--existing") {
        o.existing = value();
        // These words are parsed again in BatchOptionsFor, where one that ParseExistingOutput does
        // not know would quietly become rename. A new mode has to be added in both places.
        OneOf(a, o.existing, {"rename", "skip", "replace", "newer", "sync"});
    } else if (a == "-r" || a == "--recursive") {
        // May be given several times: each folder is added to the list, unlike the other options
        // here, whose last value replaces the earlier one.
        o.folders.push_back(NotAnOption(a, value(), "a folder"));
        if (o.folders.back().empty()) throw UsageError{a + " needs a folder"};
    } else if (a == "--channels") {
        o.channels = value();
        OneOf(a, o.channels, {"keep", "stereo", "mono"});
    } else if (a == "--lossy") {
        o.lossy = value();
        OneOf(a, o.lossy, {"convert", "copy", "same-format"});
    } else if (a == "--cover-max") {
        o.coverMax = ParseUnsigned(a, value());
        if (o.coverMax < kMinCoverMaxSize || o.coverMax > kMaxCoverMaxSize)
            throw UsageError{a + " takes a number of pixels from " + std::to_string(kMinCoverMaxSize) + " to " +
                             std::to_string(kMaxCoverMaxSize)};
    } else if (a == "--replaygain") {
        o.replayGain = value();
        OneOf(a, o.replayGain, {"off", "track", "album"});
    } else if (a == "--tracklist") {
        o.tracklist = NotAnOption(a, value(), "a file");
        if (o.tracklist.empty()) throw UsageError{"--tracklist needs a file"};
    } else {
        return false;
    }
    return true;
}

// The options each valid alone, together.
// Each format's own options, once --format is known wherever it stood.
void CheckFormatOptions(const EncodeOptions& o, const std::vector<std::string>& given) {
    const std::string& f = o.format;
    // Walks the options in the order they were typed, so the message names the first one that does
    // not fit. Values are not in this list, so an artist called "--wav" does no harm.
    for (const std::string& a : given)
        if (f != "mp3" && IsMp3StreamOption(a)) throw UsageError{a + " is for MP3 files, not --format " + f};
    if (f != "opus" && !o.opusOptions.empty()) throw UsageError{o.opusOptions.front() + " is for --format opus"};
    if (f != "flac" && o.levelGiven) throw UsageError{"--level is for --format flac"};
    // A track list's tracks may have chosen FLAC themselves.
    if (f != "flac" && o.bitsGiven && o.tracklist.empty()) throw UsageError{"--bits is for --format flac: the lossy formats have no bit depth"};
    // "keep" must be ruled out before stoul, which throws its own exception on text without
    // digits; OneOf has let only numbers through besides it. Equal rates are allowed: 44100 with a
    // limit of 44100 passes, 48000 does not.
    if (o.rate != 0 && o.maxRate != "keep" && o.rate > std::stoul(o.maxRate))
        throw UsageError{"--rate " + std::to_string(o.rate) + " is above --max-rate " + o.maxRate};
    if (f == "flac" && o.bitrateGiven) throw UsageError{"-b is not for --format flac, which is lossless"};
    if (f == "flac" && o.qualityGiven) throw UsageError{"--quality is not for --format flac; --level sets its compression"};
    if (f == "opus" && o.qualityGiven) throw UsageError{"--quality is not for --format opus; -b sets its bit rate"};
    if (f == "vorbis" && o.bitrateGiven) throw UsageError{"-b is not for --format vorbis; --quality sets it"};
    if (f == "alac" && o.bitrateGiven) throw UsageError{"-b is not for --format alac, which is lossless"};
    if (f == "alac" && o.qualityGiven) throw UsageError{"--quality is not for --format alac, which is lossless"};
    if (f == "aac" && o.qualityGiven) {
        // Asked in this order so the message fits the case: first whether this build's AAC writer
        // has a VBR quality at all, then whether -b competes with it, and only then the number
        // itself.
        if (!kAacHasVbr) throw UsageError{"--quality is not for --format aac: its writer has no VBR quality; -b sets its bit rate"};
        if (o.bitrateGiven) throw UsageError{"-b and --quality both set the size of an AAC file: give one of them"};
        // Parsed as signed so that "-1" reaches the message about the range 1 to 5; a word such as
        // "high" fails earlier as not being a whole number.
        if (const int q = ParseSigned("--quality", o.quality); q < 1 || q > 5)
            throw UsageError{"--quality for --format aac is a VBR quality from 1 to 5, not " + o.quality};
    }
    if (f == "mp3") {
        // Only a typed bit rate is looked up. Whether it suits the sample rate is decided later,
        // in CheckCombination.
        if (o.bitrateGiven && std::find(std::begin(kBitrates), std::end(kBitrates), o.bitrate) == std::end(kBitrates))
            throw UsageError{"-b " + std::to_string(o.bitrate) + " is not an MP3 bit rate (8 to 320 kbit/s)"};
        // Runs even when --quality was not given, so the default text in EncodeOptions has to be
        // one of these three words. MP3 ends here; OutputSettingsProblem is asked only for the
        // other formats.
        OneOf("--quality", o.quality, {"fast", "normal", "high"});
        return;
    }
    // Called only for its exception. OutputFormatFor swallows the same error and leaves the
    // default quality in place, so without this line "--quality high" for Vorbis would be ignored
    // without a word.
    if (f == "vorbis" && o.qualityGiven) ParseSigned("--quality", o.quality);  // a number, judged below
    // Builds the very settings the batch will use and has them judged, so the check and the
    // conversion cannot read an option differently.
    if (const std::string problem = OutputSettingsProblem(OutputFormatFor(o)); !problem.empty())
        throw UsageError{problem};
}

void CheckCombination(const EncodeOptions& o, const std::vector<std::string>& given) {
    // Comes before the format checks, so "--decode --format flac" is told that --decode writes WAV
    // files rather than being judged as a FLAC run.
    if (o.decode && !o.mp3Options.empty())
        throw UsageError{"--decode writes WAV files: " + o.mp3Options.front() + " is for encoded files"};
    CheckFormatOptions(o, given);
    if (o.rate != 0 && o.encoder != "fhg")
        throw UsageError{"--rate needs --encoder fhg (the lame encoder keeps the source's rate)"};
    // A bit rate the output rate cannot carry would fail every file.
    if (o.format == "mp3" && o.bitrateGiven && o.vbrQuality < 0) {
        // 32000, 44100 and 48000 Hz are all MPEG-1 rates with the same list of bit rates, so 44100
        // can stand for the three. "-b 144" is in kBitrates but is refused here.
        if (o.encoder == "lame" && !IsMp3BitrateFor(o.bitrate, 44100))
            throw UsageError{"-b " + std::to_string(o.bitrate) + ": the lame encoder writes 32000, 44100 or 48000 Hz, "
                             "which take " + Mp3BitrateList(44100) + " kbit/s"};
        // At 22050 Hz layer III goes no higher than 160 kbit/s, so "-b 320 --rate 22050" is
        // refused. With the fhg encoder and no --rate, the output rate depends on each source, so
        // there is nothing to compare yet.
        if (o.rate != 0 && !IsMp3BitrateFor(o.bitrate, o.rate))
            throw UsageError{"-b " + std::to_string(o.bitrate) + " cannot be written at " + std::to_string(o.rate) +
                             " Hz, which takes " + Mp3BitrateList(o.rate) + " kbit/s"};
    }
    if (o.info && (!o.tracklist.empty() || o.dryRun || o.decode))
        throw UsageError{"--info cannot be combined with --tracklist, --dry-run or --decode"};
    if (o.info && !o.folders.empty()) throw UsageError{"--info takes files, not -r"};
    if (!o.tracklist.empty() && (!o.files.empty() || !o.folders.empty()))
        throw UsageError{"give either --tracklist or files, not both"};
    // By now --info has refused folders and a track list, so for it this comes down to having no
    // files. For a conversion, any one of the three sources of tracks is enough.
    if (o.tracklist.empty() && o.files.empty() && o.folders.empty())
        throw UsageError{o.info ? "no files to describe" : "no files to convert"};
}

}  // namespace

// Gives back options that passed both the single checks and the combined ones, except when help or
// the genre list was asked for. Throws UsageError at the first mistake.
EncodeOptions ParseEncodeOptions(const std::vector<std::string>& args) {
    EncodeOptions o;
    std::vector<std::string> given;
    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument and a lone "-" count as file names, which also makes reading a[0]
        // valid in the test before. After "--" everything does, so "-- -b" names a file called
        // "-b".
        if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
            o.files.push_back(a);
            continue;
        }
        if (IsMp3Option(a)) o.mp3Options.push_back(a);
        given.push_back(a);
        // Each call steps the loop's index past the value, which keeps values out of the files and
        // of `given`. The name `a` stays bound to the option's own element, so messages made after
        // the step still name the option and not its value.
        const ValueOf value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        // Tested before the Take functions, none of which knows "--". The chain after it stops at
        // the first function that accepts the name, so at most one of them takes a value.
        if (a == "--")
            onlyFiles = true;
        else if (!TakeSwitch(o, a) && !TakeFormatOption(o, a, value) && !TakeTagOption(o, a, value) &&
                 !TakeBatchOption(o, a, value))
            throw UsageError{"unknown option " + a};
    }
    // Returns before the combined checks, or "--help" alone would fail for having no files to
    // convert. A mistake in a single option still throws, as in "--help --rate 5".
    if (o.help || o.listGenres) return o;
    CheckCombination(o, given);
    return o;
}

// Turns an accepted name or number into the table's own spelling. Empty text is answered first and
// stays empty, so an empty genre is no error; anything FindGenre does not find is a UsageError.
std::string GenreName(const std::string& text) {
    if (text.empty()) return {};  // none given
    if (const std::optional<std::uint8_t> index = FindGenre(text)) return GenreNames[*index];
    throw UsageError{"--genre: '" + text + "' is not a genre name or number 0 to " + std::to_string(GenreCount - 1) +
                     "; 'vantle-encode --list-genres' lists them"};
}

// The number printed is the position in GenreNames, the same index that GenreName looks names up
// by, so the list stays true when the table changes.
std::string GenreList() {
    std::string list;
    for (int i = 0; i < GenreCount; ++i)
        list += std::to_string(i) + " " + GenreNames[static_cast<std::size_t>(i)] + "\n";
    return list;
}

// Starts from a zeroed structure, so a field not set here is zero. The sample rate falls back to
// 44100 without --rate, which BatchOptionsFor replaces for the fhg encoder.
BE_CONFIG SettingsFor(const EncodeOptions& o) {
    BE_CONFIG c = BeConfigZero();
    c.dwConfig = BE_CONFIG_LAME;
    c.dwSampleRate = o.rate ? o.rate : 44100;
    c.dwReSampleRate = 44100;
    c.dwBitrate = o.bitrate;
    // Joint stereo is stereo with mid/side allowed, as in the options window.
    c.nMode = o.mode == "mono" ? BE_MP3_MODE_MONO : o.mode == "joint" ? BE_MP3_MODE_JSTEREO : BE_MP3_MODE_STEREO;
    // Whatever is neither fast nor normal becomes high quality. For MP3 the checks let only the
    // three words through; for Vorbis or AAC the text may be a number, and it ends up in this
    // branch.
    c.nPreset = o.quality == "fast" ? BE_PRESET_FAST : o.quality == "normal" ? BE_PRESET_NORMAL : BE_PRESET_HIGH_QUALITY;
    c.dwPsyModel = 0;
    c.bCopyright = BeBool(o.copyright);
    c.bPrivate = BeBool(o.privateBit);
    c.bCRC = BeBool(o.crc);
    c.bOriginal = BeBool(o.original);
    c.bEnableVBR = BeBool(o.vbrQuality >= 0);
    // A negative quality is never handed on: without VBR the field is 0 and bEnableVBR says that
    // it does not count.
    c.nVBRQuality = o.vbrQuality >= 0 ? o.vbrQuality : 0;
    // The joint, mono and VBR choices are stated a second time in these bytes, each derived from
    // the same option as the regular field above. A change to one has to be made in the other as
    // well, or the two contradict each other.
    c.btReserved[BE_RESERVED_MIDSIDE] = o.mode == "joint" ? BE_RESERVED_YES : 0;
    c.btReserved[BE_RESERVED_DOWNMIX] = o.mode == "mono" ? BE_RESERVED_YES : 0;
    c.btReserved[BE_RESERVED_VBR] = o.vbrQuality >= 0 ? BE_RESERVED_YES : 0;
    c.dwMpegVersion = 1;
    return c;
}

// Bit rates and qualities are copied only when they were typed and belong to the chosen format;
// otherwise the defaults of TOutputFormat stand. That matters because the bitrate option has its
// own MP3 default, which must not reach Opus or AAC.
TOutputFormat OutputFormatFor(const EncodeOptions& o) {
    TOutputFormat f;
    f.Kind = ParseOutputFormatKey(o.format).value_or(TOutputKind::Mp3);
    if (f.Kind == TOutputKind::Opus && o.bitrateGiven) f.OpusBitrate = static_cast<int>(o.bitrate);
    f.OpusMode = o.opusMode == "cbr" ? TOpusMode::Cbr : o.opusMode == "cvbr" ? TOpusMode::ConstrainedVbr : TOpusMode::Vbr;
    f.OpusComplexity = o.complexity;
    if (f.Kind == TOutputKind::Vorbis && o.qualityGiven) {
        // Text that is not a number leaves the default quality. On the way through
        // ParseEncodeOptions such text has already been refused, for Vorbis and for AAC alike, so
        // the catch only keeps this function from throwing a UsageError for its other callers.
        try {
            f.VorbisQuality = ParseSigned("--quality", o.quality);
        } catch (const UsageError&) {
        }
    }
    if (f.Kind == TOutputKind::Aac && o.bitrateGiven) f.AacBitrate = o.bitrate;
    if (f.Kind == TOutputKind::Aac && o.qualityGiven) {
        try {
            f.AacVbr = ParseSigned("--quality", o.quality);
        } catch (const UsageError&) {
        }
    }
    f.FlacLevel = o.level;
    // Zero stands for keeping the source's depth, as it does for the sample rate limit below.
    // Converting that limit relies on it being "keep" or digits, which OneOf has seen to.
    f.FlacBits = o.bits == "16" ? 16 : 0;
    f.MaxRate = o.maxRate == "keep" ? 0 : static_cast<std::uint32_t>(std::stoul(o.maxRate));
    return f;
}

BatchOptions BatchOptionsFor(const EncodeOptions& o) {
    BatchOptions b;
    b.output = OutputFormatFor(o);
    b.mode = o.decode ? BatchMode::Decode : BatchMode::Encode;
    b.outputFolder = o.outputFolder;
    b.settings = SettingsFor(o);
    b.encoder = o.encoder == "fhg" ? EncoderSink::Fhg : EncoderSink::Lame;
    // Has to follow the call of SettingsFor, whose fallback of 44100 it overwrites. A rate of 0
    // here means the source's own rate, and the bit rate is then chosen automatically unless -b
    // was typed.
    if (b.encoder == EncoderSink::Fhg) {
        // Without --rate the MP3 keeps the source's rate.
        b.settings.dwSampleRate = o.rate;
        b.autoBitrate = !o.bitrateGiven;
    }
    b.fileType = o.wavContainer ? ftWAV : ftRAW;
    b.writeId3v2 = !o.noId3v2;
    b.embedCover = !o.noCover;
    b.coverMaxSize = o.coverMax;
    b.copyFolderImages = o.copyFolderImages;
    // The fallbacks in these lines apply when a parser does not know the word. The words were
    // checked against the lists in TakeBatchOption, so a word added there but not to its parser
    // would run as the fallback, with no error.
    b.replayGain = ParseReplayGainMode(o.replayGain).value_or(TReplayGainMode::Album);
    b.channels = ParseChannelChoiceKey(o.channels).value_or(TChannelChoice::Keep);
    b.lossy = ParseLossySourcesKey(o.lossy).value_or(TLossySources::SameFormat);
    b.systemFolder = TVLConstants::GetWindowsFolder();
    // Zero means that -j was not given, and the number of tracks is then chosen for the machine.
    b.parallel = o.jobs != 0 ? static_cast<int>(o.jobs) : DefaultTracksAtOnce();
    b.pattern = o.pattern;
    b.existing = ParseExistingOutput(o.existing).value_or(TExistingOutput::Rename);
    return b;
}

// A raw string, so quotes and backslashes appear exactly as typed here; only a closing parenthesis
// followed directly by a double quote would end it. Ranges such as 1 to 16 tracks, 16 to 4096
// pixels or genre 0 to 125 are written out by hand, so they have to be edited along with the
// constants that the checks use.
const char* UsageText() {
    return R"(Usage: vantle-encode [options] FILE...

Converts each audio file to an MP3 file named after it (song.flac ->
song.mp3) in the output folder, through the same audio chain the window
program uses; with --format, to an Opus, Ogg Vorbis, FLAC, AAC or Apple
Lossless file; with
--decode, to a WAV file instead. A file that cannot be converted is
reported with the reason; the others are still converted.

Options:
  -o DIR              output folder, created with its parents if needed
                      (default: the current folder)
  --format F          mp3 (default), opus (song.opus), vorbis (song.ogg),
                      flac (song.flac), aac (AAC in song.m4a) or alac
                      (Apple Lossless in song.m4a); each takes its own
                      settings below
  -b KBPS             bit rate in kbit/s (default 128): 32, 40, 48, 56, 64,
                      80, 96, 112, 128, 160, 192, 224, 256 or 320; below
                      32 kHz (fhg) 8 to 160, below 16 kHz 8 to 64. Without
                      it the fhg encoder takes the highest its rate carries,
                      up to 128. Every MP3 file begins with a header frame
                      that gives its exact length, for gapless play; at the
                      lowest bit rates, whose frames are too small for it,
                      that one frame has a larger bit rate than the rest
  --mode MODE         stereo (default), joint (joint stereo) or mono
  --quality Q         fast, normal (default) or high
  --vbr Q             variable bit rate at quality Q, 0 (best) to 10; the
                      fhg encoder takes 0 and 10 as a constant bit rate
  --crc               protect every frame with a CRC
  --private           set the private bit of every frame
  --copyright         set the copyright bit
  --original          set the original bit
  --wav               write the MP3 data into a RIFF/WAVE file
                      instead of a plain MP3 stream. Its fact chunk holds
                      the exact length; the MP3 data has no header frame
                      (a VBR stream of the lame encoder keeps its Xing
                      frame), so a player that ignores the fact chunk plays
                      the encoder's delay and padding too
  --encoder NAME      the encoder library: lame (default) or fhg
  --rate HZ           output sample rate (fhg only): 8000, 11025, 12000,
                      16000, 22050, 24000, 32000, 44100 or 48000; default:
                      the source's rate

Opus, Ogg Vorbis and FLAC (up to 8 channels; each file decodes to the
source's length, Opus at 48 kHz; the tags below go out as Vorbis comments):
  -b KBPS             Opus: 6 to 510 kbit/s (default 128, 64 for mono, 64
                      more for each channel past two)
  --opus-mode M       Opus: vbr (default), cvbr (constrained) or cbr
  --complexity N      Opus: 0 (fastest) to 10 (default, best)
  --quality Q         Vorbis: -1 (smallest) to 10 (best), default 5
  --level N           FLAC: compression 0 (fastest) to 8 (smallest), default
                      5; lossless, 16- and 24-bit sources keep their depth

AAC and Apple Lossless in M4A (up to 8 channels; the tags go out as MP4
atoms):
  -b KBPS             AAC: 64 to 320 kbit/s (default 192, 96 for mono)
                      AAC takes 8000 to 96000 Hz as its
                      encoder does (96000, 88200, 64000, 48000, 44100,
                      32000, 24000, 22050, 16000, 12000, 11025, 8000);
                      another rate is resampled to the next higher one
  --format alac       lossless: takes no -b or --quality; 16- and 24-bit
                      sources keep their depth, float and 32-bit sources
                      are written as 24-bit
  --channels WHICH    keep (default), stereo or mono: the channels written,
                      for every format. keep writes every channel of a
                      source of up to 8 (5.1, 7.1, ...) into FLAC (with its
                      speaker layout), Opus, Ogg Vorbis, AAC and Apple
                      Lossless; MP3 carries at most two, so a source of
                      more is mixed down to stereo
                      (ITU-R BS.775: centre and surrounds at -3 dB, LFE
                      left out, scaled so it cannot clip). stereo mixes so
                      for every format, mono takes the mean of that mix
  --bits B            FLAC: keep (default: the source's depth) or 16, for a
                      device that plays no more: deeper samples get TPDF
                      dither (noise at about -96 dBFS) before the rounding
  --max-rate HZ       every format: keep (default), 48000 or 44100; a
                      source above it is resampled to it (88.2 and 176.4
                      kHz to 44100). An MP3 keeps the rate it would have
                      (the lame encoder's 44100 for a 96 kHz source) where
                      that is not above it, else it takes the limit; Opus
                      is always 48 kHz inside, so it changes nothing there

  --lossy WHAT        what becomes of an MP3, Opus or Ogg Vorbis source:
                      same-format (default) copies it as it is when it is
                      of the output format (an MP3 source for --format mp3,
                      not with --wav), else converts it; copy copies every
                      such source in its own kind (song.mp3 stays an .mp3
                      under --format flac); convert converts them all. A
                      copy keeps the source's audio bytes (MP3 frames with
                      its header frame, Ogg packets), so its rate and
                      channels stay (said when --channels or --max-rate
                      would change them); its tags are made as a converted
                      file's, and its ReplayGain measured on its audio
  -r FOLDER           convert every audio file in FOLDER and the folders
                      below it (by name: .wav, .flac, .ogg, .opus, .mp3 ...);
                      {folder} of --pattern is each file's folder below it
  --pattern P         name each output by P below the output folder (default
                      {name}); "/" makes folders. Fields: {artist}, {album},
                      {title}, {track} ({track:02}: 01), {year}, {genre},
                      {albumartist} (the album artist, else "Various
                      Artists" for a compilation, else the artist),
                      {disc} ({disc:02}), {disctotal}, {tracktotal},
                      {composer}, {name} (the source's name without its
                      extension), {folder} (the source's folder below the
                      -r FOLDER it was found in). An empty field becomes
                      "Unknown Artist", "Unknown Album" and so on; {track}
                      without a number is empty. A part in [ ] is left out
                      when a field in it is empty; {disc} is empty for an
                      album of one disc (no DISCTOTAL above 1 and one disc
                      number in the batch). Names are made so that FAT,
                      exFAT and NTFS take them: <>:"\|?* and control
                      characters become _, a trailing dot or space goes,
                      CON and the other device names get _, and each name
                      stays within 255 bytes. Example:
                      --pattern '{artist}/{album}/{track:02} - {title}'
                      --pattern \\
                        '{albumartist}/{album}/[{disc}-]{track:02} - {title}'
  --existing MODE     when an output is there already: rename (default: the
                      new one is "name (2).mp3"), skip (it stays and the
                      file counts as done), replace (replaced once the new
                      file is complete) or newer (replaced only when the
                      source changed since it was written, else skipped)
                      or sync: keep the output folder in step with the
                      sources through its library record
                      (.vantle-library.sqlite): converts what is new or
                      changed (size, time or settings), moves the output of
                      a moved or renamed source, removes the outputs of
                      sources that are gone (only those below a folder of
                      this run: -r folders, the given files' folders, the
                      folders a track list's tracks came from) and the
                      folders then empty; never replaces or removes
                      a file the record does not hold. With --dry-run: what
                      it would convert, move and remove
  -j, --jobs N        convert N files at once, 1 to 16 (default: one per
                      processor core); the output is the same, in the same
                      order
  --replaygain WHAT   off, track, or album (default): the loudness of each
                      file is measured as it is encoded and its ReplayGain
                      gain (to -18 LUFS) and peak are written with its tags
                      (for Opus the R128 gain, to -23 LUFS); with album,
                      the files of one album (the same album tag, from the
                      same folder) also get the album's gain and peak once
                      its last file is done (over the files converted,
                      when one of them fails). An MP3 keeps them in its
                      ID3v2 tag and its header frame's track gain and peak
  --decode            write each file as a 16-bit PCM WAV file (song.wav)
                      at its own sample rate and channels (more than two
                      mixed down to stereo), untagged; the
                      MP3 and tag options do not go with it

Tags (every converted file gets an ID3v2.4 tag with the text in UTF-8 and
an ID3v1 tag in Latin-1, where a letter Latin-1 lacks becomes its plain form
or "?". Artist, album, title, year, genre, track number, album artist and
disc come from the source's own tags (Vorbis comments, ID3v2, RIFF INFO)
where the options give none; without a title of its own a track is titled
by its file name without the extension. Every other field of the source's
tags (composer, lyrics, the MusicBrainz ids, ...) goes along, several values
as several; an option's value replaces the source's field, and what a format
cannot hold is named in a warning. Both tags hold only what is given: no
year, no genre when none is given):
  --artist TEXT, --album TEXT, --comment TEXT
  --albumartist TEXT  the album's artist (TPE2, ALBUMARTIST)
  --disc N[/M]        the disc number, and the number of discs (TPOS,
                      DISCNUMBER and DISCTOTAL)
  --year YEAR         a year from 1 to 9999
  --genre NAME        a genre name (any letter case) or its number 0 to 125
  --list-genres       print the genre names with their numbers
  --no-id3v2          write the ID3v1 tag only (a WAV container never gets
                      an ID3v2 tag: it would break the container)
  --no-cover          write no cover art. Otherwise each file carries its
                      source's own picture (the front cover), else a
                      cover, folder, front or album .jpg, .jpeg or .png
                      beside the source; a JPEG or PNG up to 16 MiB, as
                      the front cover (an MP3 in its ID3v2 tag). Another
                      picture is left out with a warning
  --cover-max N       a cover larger than N pixels (16 to 4096) on its
                      longer side is scaled down to N, keeping its shape,
                      and written as a baseline JPEG (quality 90), which
                      small players and car stereos show; a progressive
                      JPEG or a PNG within N is written again as baseline
                      JPEG too (many devices refuse them), a baseline JPEG
                      within N is kept as it is. An image whose header
                      claims more than 100 megapixels, or one that cannot
                      be decoded, is left out with a warning
  --copy-folder-images
                      put the cover (after --cover-max) beside the files
                      of each output folder as cover.jpg (cover.png for a
                      PNG kept as it is); a file of that name that is
                      there already stays, with a warning

Track lists:
  --tracklist FILE    convert the tracks of a saved track list (.m3u), each
                      with its own output folder, format and tag values; a
                      year or genre there that is none is left out of the
                      tag, with a warning
  --dry-run           print each track's values and its target file, one
                      "key: value" line each, instead of converting

Information:
  --info FILE...      print for each MP3 file its frame header data, the
                      Info/Xing header frame with the exact length it gives,
                      and its ID3v2 and ID3v1 tags; for an Opus, Ogg Vorbis
                      or FLAC file its rate, channels, length and Vorbis
                      comments; instead of converting

  -h, --help          show this text
  --                  everything after this is a file name

Input: WAV, FLAC, Ogg Vorbis, Opus, AIFF/AIFC, MP3, W64, RF64, CAF and AU
files, mono or stereo, recognised by their content whatever their names.
PCM goes to the encoder as it is; compressed WAV files (IMA and Microsoft
ADPCM, A-law, mu-law, GSM 6.10, MPEG layer 3, float) and the other kinds
are decoded first. A damaged or cut-short file is refused with the reason
and nothing is written for it. The lame encoder writes 32000, 44100 or 48000 Hz:
other rates are converted to 44100 Hz on the way; the fhg encoder writes any
MP3 rate and can resample.
An existing file of the output's name stays as --existing says; a file is
replaced only when the new one is complete. Two files of one name in a
batch become "name.mp3" and "name (2).mp3", also when the names differ only
in letter case or Unicode form (a FAT stick cannot hold both); a file is
never written over a source of the batch.
Progress is shown on a terminal. The path of each file written goes to
standard output; how many were skipped goes to standard error.

Exit status: 0 when every file was converted, 1 when any failed,
2 for a usage error.
)";
}

}  // namespace vac::cli
