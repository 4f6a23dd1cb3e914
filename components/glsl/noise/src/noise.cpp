// Fractal gradient noise. The arithmetic follows a fixed order of float and
// double steps, so that every build gives the same bits.
#include "glvm/noise.h"

#include <cmath>
#include <mutex>

namespace KUtils {

namespace {

// Evaluates lattice noise for one to four argument components and returns it as a scalar or copied
// across a vector. The public functions call noiseOf, which scales the arguments and passes them
// to fractal; that averages gradientNoise3 over the octaves, and remap shapes the mean. For four
// arguments noiseOf does this for two slices of the 3D noise and blends them. gradientNoise3 finds
// the cell on each axis with cellOf and blends eight corner products by their fade weights. The
// shared tables are filled once before the first lookup and the settings are constant, so
// evaluations change no shared state after that.
const std::int32_t kPermutation[256] = {
    160, 255, 147, 103, 61,  86,  90,  116, 230, 19,  104, 70,  225, 173, 32,  169, 51,  78,  84,  11,  75,  36,
    218, 55,  47,  134, 132, 158, 117, 130, 20,  148, 119, 80,  220, 175, 98,  181, 30,  81,  216, 102, 63,  143,
    253, 18,  108, 93,  156, 77,  171, 242, 240, 45,  234, 83,  34,  196, 223, 7,   73,  145, 185, 67,  249, 3,
    88,  231, 0,   41,  42,  29,  59,  237, 244, 187, 139, 194, 79,  9,   133, 69,  211, 154, 209, 94,  58,  215,
    6,   232, 64,  162, 152, 14,  124, 238, 166, 111, 184, 146, 82,  39,  118, 56,  195, 183, 157, 135, 252, 4,
    235, 153, 120, 91,  210, 206, 121, 193, 167, 141, 212, 107, 25,  37,  163, 248, 89,  113, 137, 217, 233, 105,
    198, 176, 123, 24,  10,  92,  214, 28,  151, 122, 239, 16,  74,  54,  13,  43,  97,  243, 254, 50,  66,  204,
    106, 159, 247, 224, 40,  236, 60,  149, 251, 188, 87,  203, 142, 222, 208, 49,  165, 17,  246, 177, 110, 168,
    101, 140, 226, 2,   170, 95,  250, 144, 48,  65,  221, 205, 57,  62,  174, 201, 5,   129, 207, 52,  33,  46,
    100, 76,  68,  197, 125, 191, 21,  182, 127, 131, 31,  245, 99,  179, 155, 161, 114, 228, 219, 38,  15,  27,
    241, 22,  192, 178, 189, 115, 85,  112, 150, 227, 126, 109, 202, 72,  44,  199, 190, 1,   35,  8,   213, 26,
    164, 186, 12,  200, 172, 138, 53,  71,  229, 23,  180, 96,  136, 128};

// Entries 0 to 7 as published with this noise; 8 to 255 are the 248
// points of a golden-angle spiral on the sphere (point k at height
// 1 - (2k + 1) / 248 and longitude k times pi (3 - sqrt 5)), entry 8 + j
// holding point 37 j mod 248, rounded to six decimals (README).
const NoiseTables::Gradient kGradients[256] = {
    {-0.215150f, -0.946627f, -0.240017f}, {-0.779977f, -0.409386f, -0.473328f}, {0.498366f, -0.800667f, 0.332512f},
    {0.311809f, 0.601349f, -0.735632f},   {-0.642835f, 0.593137f, 0.484718f},   {0.090194f, 0.471628f, -0.877173f},
    {0.003139f, 0.780401f, 0.625272f},    {-0.839849f, 0.163792f, -0.517519f},  {0.089712f, 0.000000f, 0.995968f},
    {0.481410f, 0.530684f, 0.697581f},    {-0.089065f, 0.912531f, 0.399194f},   {-0.798332f, 0.593720f, 0.100806f},
    {-0.961786f, -0.189551f, -0.197581f}, {-0.448055f, -0.743816f, -0.495968f}, {0.174798f, -0.581761f, -0.794355f},
    {0.125871f, 0.401297f, 0.907258f},    {-0.401095f, 0.684397f, 0.608871f},   {-0.930354f, 0.195040f, 0.310484f},
    {-0.809499f, -0.586997f, 0.012097f},  {-0.104568f, -0.952420f, -0.286290f}, {0.537792f, -0.607398f, -0.584677f},
    {0.469217f, -0.005659f, -0.883065f},  {-0.471532f, 0.328080f, 0.818548f},   {-0.832319f, -0.191515f, 0.520161f},
    {-0.476523f, -0.850730f, 0.221774f},  {0.316910f, -0.945356f, -0.076613f},  {0.848971f, -0.372321f, -0.375000f},
    {0.674812f, 0.301959f, -0.673387f},   {0.073314f, 0.224232f, -0.971774f},   {-0.540485f, -0.418582f, 0.729839f},
    {-0.070098f, -0.899409f, 0.431452f},  {0.680107f, -0.720936f, 0.133065f},   {0.986052f, 0.019243f, -0.165323f},
    {0.582364f, 0.667701f, -0.463710f},   {-0.075457f, 0.643051f, -0.762097f},  {-0.157863f, -0.303955f, 0.939516f},
    {0.266773f, -0.719573f, 0.641129f},   {0.871813f, -0.349956f, 0.342742f},   {0.898549f, 0.436625f, 0.044355f},
    {0.271404f, 0.928336f, -0.254032f},   {-0.435422f, 0.710803f, -0.552419f},  {-0.516305f, 0.097762f, -0.850806f},
    {0.372475f, -0.370662f, 0.850806f},   {0.832479f, 0.042565f, 0.552419f},    {0.612417f, 0.748608f, 0.254032f},
    {-0.147691f, 0.988038f, -0.044355f},  {-0.781461f, 0.521390f, -0.342742f},  {-0.744390f, -0.186648f, -0.641129f},
    {-0.161517f, -0.302029f, -0.939516f}, {0.573128f, 0.301220f, 0.762097f},    {0.221647f, 0.857815f, 0.463710f},
    {-0.541464f, 0.824309f, 0.165323f},   {-0.979139f, 0.153557f, -0.133065f},  {-0.702336f, -0.566192f, -0.431452f},
    {-0.039810f, -0.682459f, -0.729839f}, {0.143539f, 0.187221f, 0.971774f},    {-0.132321f, 0.727352f, 0.673387f},
    {-0.786999f, 0.489905f, 0.375000f},   {-0.958986f, -0.272905f, 0.076613f},  {-0.432459f, -0.873954f, -0.221774f},
    {0.312457f, -0.794860f, -0.520161f},  {0.537166f, -0.203547f, -0.818548f},  {-0.269880f, 0.383877f, 0.883065f},
    {-0.805038f, 0.100330f, 0.584677f},   {-0.726584f, -0.624591f, 0.286290f},  {-0.026690f, -0.999571f, -0.012097f},
    {0.686753f, -0.657244f, -0.310484f},  {0.791293f, 0.055958f, -0.608871f},   {0.259900f, 0.330658f, -0.907258f},
    {-0.578717f, -0.184627f, 0.794355f},  {-0.360352f, -0.790040f, 0.495968f},  {0.387255f, -0.900553f, 0.197581f},
    {0.941018f, -0.322992f, -0.100806f},  {0.803123f, 0.442309f, -0.399194f},   {0.165678f, 0.697088f, -0.697581f},
    {-0.050707f, 0.074007f, -0.995968f},  {0.003457f, -0.708557f, 0.705645f},   {0.679436f, -0.610334f, 0.407258f},
    {0.988872f, 0.101388f, 0.108871f},    {0.582095f, 0.790727f, -0.189516f},   {-0.172962f, 0.855590f, -0.487903f},
    {-0.530802f, 0.316223f, -0.786290f},  {0.170692f, -0.364759f, 0.915323f},   {0.752080f, -0.231874f, 0.616935f},
    {0.815463f, 0.483267f, 0.318548f},    {0.200363f, 0.979514f, 0.020161f},    {-0.567647f, 0.774833f, -0.278226f},
    {-0.812563f, 0.085203f, -0.576613f},  {-0.360895f, -0.322692f, -0.875000f}, {0.557745f, 0.075044f, 0.826613f},
    {0.481544f, 0.699351f, 0.528226f},    {-0.222859f, 0.947369f, 0.229839f},   {-0.872772f, 0.483291f, -0.068548f},
    {-0.880554f, -0.299973f, -0.366935f}, {-0.296500f, -0.685152f, -0.665323f}, {0.110223f, -0.243135f, -0.963710f},
    {0.114313f, 0.665155f, 0.737903f},    {-0.553450f, 0.707474f, 0.439516f},   {-0.987362f, 0.072109f, 0.141129f},
    {-0.715039f, -0.681167f, -0.157258f}, {0.021710f, -0.889897f, -0.455645f},  {0.497109f, -0.429323f, -0.754032f},
    {-0.082948f, 0.308562f, 0.947581f},   {-0.676716f, 0.347280f, 0.649194f},   {-0.876450f, -0.329805f, 0.350806f},
    {-0.367482f, -0.928552f, 0.052419f},  {0.427876f, -0.869725f, -0.245968f},  {0.806290f, -0.231460f, -0.544355f},
    {0.457660f, 0.283432f, -0.842742f},   {-0.511755f, 0.021163f, 0.858871f},   {-0.581301f, -0.589871f, 0.560484f},
    {0.053980f, -0.963531f, 0.262097f},   {0.776566f, -0.628990f, -0.036290f},  {0.931288f, 0.143856f, -0.334677f},
    {0.426484f, 0.646019f, -0.633065f},   {-0.090217f, 0.352504f, -0.931452f},  {-0.215882f, -0.600206f, 0.770161f},
    {0.414006f, -0.778478f, 0.471774f},   {0.954728f, -0.241726f, 0.173387f},   {0.826588f, 0.548751f, -0.125000f},
    {0.135996f, 0.895683f, -0.423387f},   {-0.437012f, 0.536714f, -0.721774f},  {0.017467f, -0.199025f, 0.979839f},
    {0.582973f, -0.442455f, 0.681452f},   {0.907988f, 0.169762f, 0.383065f},    {0.522440f, 0.848461f, 0.084677f},
    {-0.271966f, 0.938276f, -0.213710f},  {-0.771683f, 0.377177f, -0.512097f},  {-0.544101f, -0.216955f, -0.810484f},
    {0.443167f, -0.097429f, 0.891129f},   {0.656594f, 0.466413f, 0.592742f},    {0.113564f, 0.948925f, 0.294355f},
    {-0.655563f, 0.755130f, -0.004032f},  {-0.952948f, 0.020793f, -0.302419f},  {-0.549889f, -0.580218f, -0.600806f},
    {0.032994f, -0.436305f, -0.899194f},  {0.296698f, 0.517777f, 0.802419f},    {-0.266515f, 0.821536f, 0.504032f},
    {-0.892351f, 0.401771f, 0.205645f},   {-0.912774f, -0.397798f, -0.092742f}, {-0.294533f, -0.871934f, -0.391129f},
    {0.352489f, -0.632708f, -0.689516f},  {0.151042f, -0.035121f, -0.987903f},  {-0.475655f, 0.514170f, 0.713710f},
    {-0.909631f, -0.008875f, 0.415323f},  {-0.660067f, -0.742049f, 0.116935f},  {0.105073f, -0.977770f, -0.181452f},
    {0.709083f, -0.516678f, -0.479839f},  {0.614919f, 0.127434f, -0.778226f},   {-0.354829f, 0.146468f, 0.923387f},
    {-0.705416f, -0.334310f, 0.625000f},  {-0.274058f, -0.904553f, 0.326613f},  {0.513811f, -0.857439f, 0.028226f},
    {0.944213f, -0.188348f, -0.270161f},  {0.661240f, 0.489403f, -0.568548f},   {0.049559f, 0.495950f, -0.866935f},
    {-0.352864f, -0.422849f, 0.834677f},  {0.116629f, -0.835937f, 0.536290f},   {0.802665f, -0.546929f, 0.237903f},
    {0.970520f, 0.233307f, -0.060484f},   {0.448172f, 0.818751f, -0.358871f},   {-0.246509f, 0.712212f, -0.657258f},
    {-0.270864f, 0.115651f, -0.955645f},  {0.360188f, -0.560175f, 0.745968f},   {0.882051f, -0.147162f, 0.447581f},
    {0.775830f, 0.613049f, 0.149194f},    {0.067211f, 0.986521f, -0.149194f},   {-0.619955f, 0.644459f, -0.447581f},
    {-0.665697f, -0.019490f, -0.745968f}, {0.248503f, -0.158077f, 0.955645f},   {0.726863f, 0.199203f, 0.657258f},
    {0.422103f, 0.832491f, 0.358871f},    {-0.356095f, 0.932490f, 0.060484f},   {-0.904867f, 0.353013f, -0.237903f},
    {-0.755518f, -0.376279f, -0.536290f}, {-0.149378f, -0.530094f, -0.834677f}, {0.381117f, 0.321206f, 0.866935f},
    {0.029980f, 0.822103f, 0.568548f},    {-0.689065f, 0.672460f, 0.270161f},   {-0.997752f, -0.060781f, -0.028226f},
    {-0.591297f, -0.737355f, -0.326613f}, {0.122932f, -0.770884f, -0.625000f},  {0.321384f, -0.209925f, -0.923387f},
    {-0.242440f, 0.579299f, 0.778226f},   {-0.827017f, 0.292912f, 0.479839f},   {-0.865990f, -0.465979f, 0.181452f},
    {-0.239060f, -0.963938f, -0.116935f}, {0.506822f, -0.755406f, -0.415323f},  {0.693009f, -0.101767f, -0.713710f},
    {-0.114345f, 0.104749f, 0.987903f},   {-0.721180f, -0.066839f, 0.689516f},  {-0.552816f, -0.735808f, 0.391129f},
    {0.187761f, -0.977826f, 0.092742f},   {0.835813f, -0.509045f, -0.205645f},  {0.828357f, 0.244492f, -0.504032f},
    {0.259434f, 0.537417f, -0.802419f},   {-0.378574f, -0.219391f, 0.899194f},  {-0.167835f, -0.781577f, 0.600806f},
    {0.555781f, -0.774371f, 0.302419f},   {0.993475f, -0.113983f, 0.004032f},   {0.718616f, 0.630037f, -0.294355f},
    {0.013641f, 0.805277f, -0.592742f},   {-0.330860f, 0.310516f, -0.891129f},  {0.128564f, -0.571478f, 0.810484f},
    {0.747320f, -0.423402f, 0.512097f},   {0.927742f, 0.305979f, 0.213710f},    {0.404634f, 0.910550f, -0.084677f},
    {-0.373171f, 0.844988f, -0.383065f},  {-0.694508f, 0.230831f, -0.681452f},  {-0.174056f, -0.098084f, -0.979839f},
    {0.689765f, -0.057146f, 0.721774f},   {0.662016f, 0.618448f, 0.423387f},    {-0.014520f, 0.992050f, 0.125000f},
    {-0.739043f, 0.650963f, -0.173387f},  {-0.876202f, -0.098484f, -0.471774f}, {-0.373112f, -0.517339f, -0.770161f},
    {0.341786f, 0.124820f, 0.931452f},    {0.291868f, 0.716967f, 0.633065f},    {-0.407712f, 0.849566f, 0.334677f},
    {-0.957810f, 0.285100f, 0.036290f},   {-0.825364f, -0.500079f, -0.262097f}, {-0.158043f, -0.812945f, -0.560484f},
    {0.306713f, -0.410205f, -0.858871f},  {-0.024866f, 0.537743f, 0.842742f},   {-0.646673f, 0.534314f, 0.544355f},
    {-0.959315f, -0.138616f, 0.245968f},  {-0.558289f, -0.827989f, -0.052419f}, {0.223320f, -0.909430f, -0.350806f},
    {0.668979f, -0.361959f, -0.649194f},  {0.301429f, 0.105979f, -0.947581f},   {-0.635142f, 0.167421f, 0.754032f},
    {-0.746381f, -0.485080f, 0.455645f},  {-0.157765f, -0.974874f, 0.157258f},  {0.617564f, -0.773755f, -0.141129f},
    {0.896444f, -0.056682f, -0.439516f},  {0.484100f, 0.470262f, -0.737903f},   {-0.262872f, -0.046498f, 0.963710f},
    {-0.397620f, -0.631858f, 0.665323f},  {0.250249f, -0.895954f, 0.366935f},   {0.891995f, -0.446817f, 0.068548f},
    {0.907486f, 0.351629f, -0.229839f},   {0.304743f, 0.792534f, -0.528226f},   {-0.253343f, 0.502522f, -0.826613f},
    {-0.062215f, -0.480109f, 0.875000f},  {0.529566f, -0.622156f, 0.576613f},   {0.960037f, -0.030321f, 0.278226f},
    {0.694790f, 0.718930f, -0.020161f},   {-0.062253f, 0.945860f, -0.318548f},  {-0.616375f, 0.489360f, -0.616935f},
    {-0.397382f, -0.065359f, -0.915323f}, {0.560885f, -0.259143f, 0.786290f},   {0.803571f, 0.340916f, 0.487903f},
    {0.323289f, 0.927129f, 0.189516f},    {-0.475293f, 0.873066f, -0.108871f},  {-0.887521f, 0.215518f, -0.407258f},
    {-0.586470f, -0.397641f, -0.705645f},
};

// The struct has no member initialisers, so s holds indeterminate values until setDefaults has
// assigned each field.
NoiseSettings makeSettings() {
  NoiseSettings s;
  s.setDefaults();
  return s;
}
const NoiseSettings kSettings = makeSettings();

// A function-local static is built on the first call, and the language makes that construction
// thread-safe. It starts with empty vectors; initNoiseTables fills them.
NoiseTables& tablesObject() {
  static NoiseTables tables;
  return tables;
}
std::once_flag gFilled;

// The cell of a lattice coordinate: its floor, except that -1e-9 < c < 0
// stays in cell 0. Floats past the int range are multiples of 256, on the
// lattice of cell 0 once wrapped: they are taken as that cell's corner.
struct Cell {
  // Both indices are wrapped to 0..255, so cell 255 has 0 as its next.
  int index, next;
  // The offsets are taken from the unwrapped corners, so far is near minus 1, up to float
  // rounding.
  float near, far;  // offsets from the cell's two corners
};
Cell cellOf(float c) {
  // Converting a float outside the int range is undefined behaviour, so these values must leave
  // before the casts below. NaN fails this comparison and both sign tests, keeps i at 0 and
  // carries through the offsets to the result.
  if (std::fabs(c) >= 2147483648.0f) {
    if (std::isinf(c)) return {0, 1, c - c, c - c};  // NaN offsets: a NaN result
    return {0, 1, 0.0f, -1.0f};
  }
  std::int32_t i = 0;
  if (c >= 0.0f)
    i = std::int32_t(c);
  else if (c < 0.0f)
    i = std::int32_t(double(c) - 1.0 + 1e-9);
  const std::int64_t i1 = std::int64_t(i) + 1;
  // Masking a negative index wraps it upward: cell -1 becomes 255 and its next corner 0. The
  // pattern therefore repeats every 256 cells, with no seam at zero.
  return {int(i & 255), int(i1 & 255), c - float(i), c - float(i1)};
}

// Computes 6t^5 - 15t^4 + 10t^3 in double. It maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope
// at both ends, which keeps the noise smooth where two cells meet.
double fade(float f) {
  const double t = f;
  return t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}

// At t = 0 this returns a exactly. Rewriting it as a weighted sum of a and b would round
// differently and change the result bits.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// The fractal sum of the octaves at a point whose coordinates are scaled
// already.
double fractal(const NoiseTables& t, const NoiseSettings& s, double x, double y, double z) {
  // phi is the frequency of the current octave. weights adds up the amplitudes, so the result is a
  // weighted mean and doesn't grow with the number of octaves.
  double phi = 1.0, amplitude = 1.0, sum = 0.0, weights = 0.0;
  for (int k = 0; k < s.octaveCount; ++k) {
    // Each scaled coordinate is rounded to float before the lookup, a step that is part of the
    // fixed arithmetic. The default frequencies are 1, 2 and 4.
    double v = gradientNoise3(t, s, double(float(x * phi)), double(float(y * phi)), double(float(z * phi)));
    if (s.absoluteValue) v = std::fabs(v);
    sum += amplitude * v;
    weights += amplitude;
    phi *= s.frequencyMultiplier;
    // With the default divisor and multiplier of 1 the amplitude stays at 1, so the three octaves
    // count equally and the result is their plain mean. The division comes before the
    // multiplication; swapping them could change the rounding.
    amplitude = amplitude / s.amplitudeDivisor * s.amplitudeMultiplier;
  }
  // With an octave count of 0 the loop adds nothing, and this returns 0 where the division would
  // give NaN.
  return weights != 0.0 ? sum / weights : 0.0;
}

// Maps the mean n to r = (1 + gain * n) / 2, bends r with two straight pieces that meet at m, then
// stretches the result back to a signed range. With the default gain and midpoint it nearly
// returns its input: n = 0.5 gives r = 0.75, w just under 0.75 and a result just under 0.5.
// Nothing clamps n, so a mean beyond -1..1 stays beyond it.
float remap(const NoiseSettings& s, double n) {
  const float gain = s.outputGain * s.outputGain2;
  const float r = float(1.0 + double(gain) * n) * 0.5f;
  const float m = 1.0f - s.midpoint;
  float w;
  // Values of r up to m map to 0..0.5 and those above it to 0.5..1. The small constants keep both
  // divisors above zero when m is 0 or 1, and they make the mapping slightly inexact: n = 0 gives
  // about -0.000002, not 0.
  if (double(m) + 1e-6 >= double(r))
    w = 0.5f * r / (1e-6f + m);
  else
    w = 0.5f + (r - m) * 0.5f / (1.000001f - m);
  // This is 2w - 1, written as two float steps whose order fixes the rounding.
  return (w - 1.0f) + w;
}

// Reads just the first n components of v and takes missing ones as 0, so a caller with fewer than
// four arguments needs no padding. An n below 1 is handled as 1, and one above 4 as 4.
float noiseOf(const float* v, int n) {
  const NoiseTables& t = noiseTables();
  const NoiseSettings& s = kSettings;
  if (n >= 4) {
    // The floor makes f run from 0 up to 1 for negative values too: -0.25 gives k = -1 and f =
    // 0.75.
    const float k = std::floor(v[3]);
    const float f = v[3] - k;
    float slice[2];
    for (int i = 0; i < 2; ++i) {
      const float sk = k + float(i);
      // Each whole step of the fourth component moves the slice by (9, 17, 51) in the 3D noise.
      // For v[3] = 2.25 the two slices are moved by (18, 34, 102) and (27, 51, 153).
      const float x = (9.0f * sk + v[0]) * s.inputScale;
      const float y = (17.0f * sk + v[1]) * s.inputScale;
      const float z = (51.0f * sk + v[2]) * s.inputScale;
      slice[i] = remap(s, fractal(t, s, x, y, z));
    }
    // The blend is linear, without the fade curve, and works on remapped values. With v[3] = 2.25
    // it takes 0.75 of the first slice and 0.25 of the second. The result is continuous at whole
    // numbers, because the second slice for k = 2 is the first one for k = 3.
    return (1.0f - f) * slice[0] + f * slice[1];
  }
  const float x = v[0] * s.inputScale;
  const float y = (n >= 2 ? v[1] : 0.0f) * s.inputScale;
  const float z = (n >= 3 ? v[2] : 0.0f) * s.inputScale;
  return remap(s, fractal(t, s, x, y, z));
}

}  // namespace

// Assigns every field, which makeSettings relies on; a field added to the struct needs a value
// here too.
void NoiseSettings::setDefaults() {
  amplitudeDivisor = 1.0f;
  amplitudeMultiplier = 1.0f;
  frequencyMultiplier = 2.0f;
  latticeFrequency = 1.0f;
  outputGain = 1.0f;
  octaveCount = 3;
  fractalMode = 1;
  inputScale = 1.0f;
  outputGain2 = 1.0f;
  absoluteValue = 0;
  midpoint = 0.5f;
  cosineWeight = 0.0f;
}

void NoiseTables::init() {
  // Both reservations come before the first insert, so a failed allocation in a new object leaves
  // both vectors empty and a later call can start again without duplicates.
  if (permutation.capacity() < 256) permutation.reserve(256);
  if (gradients.capacity() < 256) gradients.reserve(256);
  permutation.insert(permutation.end(), kPermutation, kPermutation + 256);
  gradients.insert(gradients.end(), kGradients, kGradients + 256);
}

// Filled once, before any lookup: the first use fills them when the
// library's initialisation has not.
void initNoiseTables() {
  // init appends, so it must run just once on the shared object. call_once makes concurrent first
  // callers wait until both tables are complete. If init throws, the flag stays unset and the next
  // caller tries again.
  std::call_once(gFilled, [] { tablesObject().init(); });
}
// Noise lookups on the shared tables go through here, not through tablesObject, which could return
// them still empty.
const NoiseTables& noiseTables() {
  initNoiseTables();
  return tablesObject();
}
const NoiseSettings& noiseSettings() { return kSettings; }

// Returns 0 at small whole lattice coordinates: the offset to that corner is zero and the fade
// weights give the other seven corners no share. The passed tables must already hold their 256
// entries each, as nothing here checks or fills them.
double gradientNoise3(const NoiseTables& t, const NoiseSettings& s, double x, double y, double z,
                      NoisePrecision precision) {
  // Coordinates are narrowed to float before scaling in both precisions; kDouble affects only the
  // corner products.
  const float c[3] = {float(x) * s.latticeFrequency, float(y) * s.latticeFrequency, float(z) * s.latticeFrequency};
  int cell[3], next[3];
  float f0[3], f1[3];
  double w[3];
  for (int a = 0; a < 3; ++a) {
    const Cell k = cellOf(c[a]);
    cell[a] = k.index;
    next[a] = k.next;
    f0[a] = k.near;
    f1[a] = k.far;
    // The weight comes from the near offset alone: 0 gives the near corner full weight, and values
    // toward 1 move it to the far corner.
    w[a] = fade(f0[a]);
  }
  const std::int32_t* p = t.permutation.data();
  const NoiseTables::Gradient* g = t.gradients.data();
  const bool wide = precision == NoisePrecision::kDouble;
  // The far corner's offset f - 1: in double precision from the widened
  // fraction, where the single-precision difference would round.
  double d0[3], d1[3];
  for (int a = 0; a < 3; ++a) {
    d0[a] = f0[a];
    d1[a] = wide ? d0[a] - 1.0 : double(f1[a]);
  }
  // Returns the dot product of one corner's gradient and the offset from that corner to the point.
  // cx, cy and cz are wrapped lattice indices; ox, oy and oz are 1 where the corner is the far one
  // on that axis, and must agree with the index passed.
  const auto corner = [&](int cx, int cy, int cz, int ox, int oy, int oz) {
    // The z index is permuted, added to y and permuted again, then added to x. The masks keep each
    // sum inside the tables: with cz = 0 and cy = 250, p[0] is 160 and the sum 410 wraps to entry
    // 154.
    const int h = p[(cy + p[cz]) & 255];
    const NoiseTables::Gradient& v = g[(cx + h) & 255];
    if (wide)
      return double(v.x) * (ox ? d1[0] : d0[0]) + double(v.y) * (oy ? d1[1] : d0[1]) +
             double(v.z) * (oz ? d1[2] : d0[2]);
    // Products and sums are made in float and widened only at the end. Widening earlier would
    // change the low bits of the single-precision result.
    return double(v.x * (ox ? f1[0] : f0[0]) + v.y * (oy ? f1[1] : f0[1]) + v.z * (oz ? f1[2] : f0[2]));
  };
  // The four edges along x are blended first. The digits in each name are the y and z corners, so
  // x10 has the far y and the near z. The last line then blends along y and finally z; another
  // order would round differently.
  const double x00 = lerp(corner(cell[0], cell[1], cell[2], 0, 0, 0), corner(next[0], cell[1], cell[2], 1, 0, 0), w[0]);
  const double x10 = lerp(corner(cell[0], next[1], cell[2], 0, 1, 0), corner(next[0], next[1], cell[2], 1, 1, 0), w[0]);
  const double x01 = lerp(corner(cell[0], cell[1], next[2], 0, 0, 1), corner(next[0], cell[1], next[2], 1, 0, 1), w[0]);
  const double x11 = lerp(corner(cell[0], next[1], next[2], 0, 1, 1), corner(next[0], next[1], next[2], 1, 1, 1), w[0]);
  return lerp(lerp(x00, x10, w[1]), lerp(x01, x11, w[1]), w[2]);
}

float glvmNoise1(const float* v, int n) { return noiseOf(v, n); }
// The noise is evaluated once, before anything is written, so out may be the same array as v.
void glvmNoise2(const float* v, int n, float* out) { out[0] = out[1] = noiseOf(v, n); }
void glvmNoise3(const float* v, int n, float* out) { out[0] = out[1] = out[2] = noiseOf(v, n); }
void glvmNoise4(const float* v, int n, float* out) { out[0] = out[1] = out[2] = out[3] = noiseOf(v, n); }

}  // namespace KUtils
