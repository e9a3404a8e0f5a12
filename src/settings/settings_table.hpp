// Every setting of the filter as one row: key, label, kind, default, range and step, and how the
// command-line runner names it. Defaults, the clamps of a settings update, the properties panel and
// the runner's options and help are all generated from this table, so a new setting is one row
// here (plus the field it is stored in).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Settings keys.
namespace setting {
inline constexpr const char *blur_strength = "blur_strength";
inline constexpr const char *threshold = "threshold";
inline constexpr const char *sample_fps = "sample_fps";
inline constexpr const char *analysis_height = "analysis_height";
inline constexpr const char *hold_frames = "hold_frames";
inline constexpr const char *protect_largest_faces = "protect_largest_faces";
inline constexpr const char *blur_enabled = "blur_enabled";
inline constexpr const char *debug = "debug";
inline constexpr const char *analysis_mode = "analysis_mode";
inline constexpr const char *max_delay_ms = "max_delay_ms";
inline constexpr const char *mask_style = "mask_style";
inline constexpr const char *relative_strength = "relative_strength";
inline constexpr const char *full_analysis_every = "full_analysis_every";
inline constexpr const char *track_faces = "track_faces";
} // namespace setting

enum class setting_kind {
    number, // floating-point slider
    whole,  // integer slider
    choice, // drop-down list of integers
    flag,   // checkbox
};

struct setting_choice {
    int64_t value;
    const char *label;    // shown in the panel
    const char *cli_word; // the runner's word for it; null: the runner takes the number
};

struct setting_row {
    const char *key;
    const char *label;
    setting_kind kind;
    double fallback; // the default; for a flag 1 is true
    double low;      // clamp and slider range
    double high;
    double step;
    bool clamped;        // false: stored as given, the list only suggests values
    bool advanced;       // in the group "Erweitert", after the ten first controls
    const char *tooltip; // the control's long description, or null
    std::span<const setting_choice> choices;
    const char *cli_option; // the runner's option, or null
    const char *cli_value;  // the placeholder in the runner's help; null for a flag
    const char *cli_help;
    double cli_low; // what the runner accepts, when it differs from the clamp range
    double cli_high;
};

inline constexpr setting_choice analysis_height_choices[] = {
    {320, "320p", nullptr},   {640, "640p", nullptr},   {720, "720p", nullptr},
    {1080, "1080p", nullptr}, {2048, "2048p", nullptr},
};

inline constexpr setting_choice analysis_mode_choices[] = {
    {0, "Im Videotakt (wartet auf jede Analyse)", "sync"},
    {1, "Vorausschauend (Video verzögert, lückenlos)", "lookahead"},
    {2, "Im Hintergrund (ohne Verzögerung)", "background"},
};

inline constexpr setting_choice mask_style_choices[] = {
    {0, "Weichzeichnen", "blur"},
    {1, "Verpixeln", "mosaic"},
    {2, "Einfarbig füllen", "fill"},
};

// Panel order: sliders and lists, then the toggle button, then the checkboxes, then the model
// status; the advanced rows follow in their own group.
inline constexpr setting_row settings_table[] = {
    {setting::blur_strength,
     "Blur-Stärke",
     setting_kind::number,
     10.0,
     3.0,
     81.0,
     1.0,
     true,
     false,
     nullptr,
     {},
     "--blur-strength",
     "S",
     "Gaussian sigma in pixels",
     3.0,
     81.0},
    {setting::threshold,
     "Erkennungsschwelle",
     setting_kind::number,
     0.25,
     0.05,
     0.95,
     0.01,
     true,
     false,
     nullptr,
     {},
     "--threshold",
     "T",
     "lowest confidence of a face",
     0.05,
     0.95},
    {setting::sample_fps,
     "Gesichtsanalyse (FPS)",
     setting_kind::whole,
     20,
     1,
     60,
     1,
     true,
     false,
     nullptr,
     {},
     "--sample-fps",
     "N",
     "analyses per second of video time",
     1,
     60},
    {setting::analysis_height, "Auflösung für Gesichtsanalyse", setting_kind::choice, 640, 0, 0, 0, false,
     false, nullptr, analysis_height_choices, "--analysis-height", "H",
     "frames taller than H are shrunk for the analysis (0: never)", 0, 16384},
    {setting::hold_frames,
     "Blur-Haltedauer (Frames bei 30 FPS)",
     setting_kind::whole,
     120,
     10,
     120,
     1,
     true,
     false,
     nullptr,
     {},
     "--hold-frames",
     "N",
     "detections are held N frames of 30 fps",
     10,
     120},
    {setting::protect_largest_faces,
     "Größte Gesichter vom Blur ausnehmen (0 = niemand)",
     setting_kind::whole,
     0,
     0,
     5,
     1,
     true,
     false,
     nullptr,
     {},
     "--protect-largest-faces",
     "N",
     "keep the N largest faces sharp",
     0,
     5},
    {setting::blur_enabled,
     "Blur aktiviert",
     setting_kind::flag,
     1,
     0,
     1,
     1,
     true,
     false,
     nullptr,
     {},
     "--no-blur",
     nullptr,
     "do not blur (with --debug: show what is detected)",
     0,
     0},
    {setting::debug,
     "Debug-Anzeige aktivieren",
     setting_kind::flag,
     0,
     0,
     1,
     1,
     true,
     false,
     nullptr,
     {},
     "--debug",
     nullptr,
     "draw the status line and an outline around every face",
     1,
     1},

    {setting::analysis_mode, "Analyse", setting_kind::choice, 0, 0, 2, 1, true, true,
     "Wann die Gesichtsanalyse läuft. „Im Videotakt“: OBS wartet bei jedem Bild auf die Analyse; "
     "ohne Grafikkarte ruckelt das Video. „Vorausschauend“ (empfohlen ohne Grafikkarte): die Analyse "
     "läuft nebenher, das Video wird um höchstens die eingestellte Verzögerung aufgehalten, dafür "
     "ist jedes Gesicht in jedem Bild verdeckt; ein eigenes Mikrofon braucht dieselbe "
     "Sync-Verschiebung. „Im Hintergrund“: keine Verzögerung, aber ein neu auftauchendes Gesicht "
     "bleibt bis zum Ende der ersten Analyse, die es sieht, erkennbar.",
     analysis_mode_choices, "--analysis-mode", "sync|lookahead|background", "when the analysis runs", 0, 2},
    {setting::max_delay_ms,
     "Höchste Verzögerung (ms)",
     setting_kind::whole,
     400,
     100,
     2000,
     50,
     true,
     true,
     "Wie lange ein Bild im vorausschauenden Modus höchstens auf seine Analyse wartet. Mehr "
     "Verzögerung lässt einem langsamen Prozessor Zeit, jedes Bild lückenlos abzudecken, und "
     "verzögert das Video um so viel; ein Bild, das länger warten müsste, wird mit den letzten, um "
     "ihre Bewegung erweiterten Gesichtern verdeckt, vor der ersten Analyse ganz. Ein Bild, das "
     "länger als diese Zeit zurückgehalten wurde (etwa weil OBS stockte), wird ausgelassen, nie "
     "verspätet gezeigt. Um denselben Wert muss ein eigenes Mikrofon verschoben werden.",
     {},
     "--max-delay-ms",
     "MS",
     "longest wait of a frame for its analysis in lookahead mode",
     100,
     2000},
    {setting::mask_style, "Unkenntlich machen durch", setting_kind::choice, 0, 0, 2, 1, true, true,
     "Wie ein Gesicht verdeckt wird. „Weichzeichnen“: Unschärfe, wirkt am natürlichsten. "
     "„Verpixeln“: Mosaik aus einfarbigen Zellen in der Größe der Stärke, in jedem Pixelformat "
     "gleich; braucht weniger Rechenzeit als die Unschärfe. „Einfarbig füllen“: schwarze Fläche, "
     "fast ohne Rechenzeit; die einzige Art, die sich durch nichts rückgängig machen lässt.",
     mask_style_choices, "--mask-style", "blur|mosaic|fill", "how a face is made unrecognisable", 0, 2},
    {setting::relative_strength,
     "Mindeststärke (% der Gesichtsbreite)",
     setting_kind::whole,
     0,
     0,
     50,
     1,
     true,
     true,
     "Große, nahe Gesichter brauchen mehr Unschärfe als kleine. Jedes Gesicht bekommt mindestens "
     "diesen Anteil seiner Breite als Stärke (Blur-Stärke bzw. Zellgröße), auch über die 81 des "
     "Schiebereglers hinaus; die so erhöhte Unschärfe kostet kaum mehr Rechenzeit als eine "
     "schwache. 0 = nur die Blur-Stärke. Ab 30 % findet in unseren Messungen keiner von zwei "
     "unabhängigen Gesichtsdetektoren ein Gesicht zwischen 50 und 500 Pixeln Breite wieder.",
     {},
     "--relative-strength",
     "P",
     "least strength in % of each face's width (0: off)",
     0,
     50},
    {setting::full_analysis_every,
     "Volle Auflösung bei jeder n. Analyse",
     setting_kind::whole,
     1,
     1,
     10,
     1,
     true,
     true,
     "1 = jede Analyse sieht das Bild in voller Auflösung. Bei n > 1 sieht nur jede n. Analyse das "
     "ganze Bild, die übrigen sehen es in halber Auflösung: sie kosten etwa 40 % einer vollen und "
     "finden Gesichter erst ab etwa 100 Pixeln Breite; was die letzte volle Analyse fand, bleibt bis "
     "zur nächsten verdeckt. Ein neu auftauchendes kleines Gesicht bleibt dafür bis zur nächsten "
     "vollen Analyse erkennbar. Wirkt nur mit einem Modell, das den grauen Rand nicht mitrechnet "
     "(dem mitgelieferten).",
     {},
     "--full-analysis-every",
     "N",
     "every n-th analysis at full resolution, the others at half (1: all full)",
     1,
     10},
    {setting::track_faces,
     "Gesichter zwischen Analysen verfolgen",
     setting_kind::flag,
     0,
     0,
     1,
     1,
     true,
     true,
     "Zwischen zwei Analysen wandert jede Verdeckung mit ihrem Gesicht mit, nach der Bewegung der "
     "Bildpunkte im Gesicht; ein Gesicht, das eine Analyse einmal übersieht (etwa verwischt), bleibt "
     "bis zu einer Sekunde an seiner verfolgten Stelle verdeckt. Ohne Verfolgung trägt jedes Bild "
     "die Boxen der letzten Analyse, und ein schnelles Gesicht ragt zwischen zwei Analysen aus "
     "ihnen heraus. Kostet unter 1 ms Rechenzeit je Bild, viel weniger als eine Analyse: mit "
     "Verfolgung genügen weniger Analysen je Sekunde für dieselbe Abdeckung.",
     {},
     "--track-faces",
     nullptr,
     "follow faces between analyses",
     1,
     1},
};

// The row of a key; the key must be in the table.
constexpr const setting_row &setting_row_of(std::string_view key) {
    for (const setting_row &row : settings_table)
        if (key == row.key)
            return row;
    throw "unknown setting key"; // a compile-time error where used in a constant expression
}

// Built-in values equal to the defaults the host is given.
template <typename T> constexpr T setting_default(std::string_view key) {
    return static_cast<T>(setting_row_of(key).fallback);
}
