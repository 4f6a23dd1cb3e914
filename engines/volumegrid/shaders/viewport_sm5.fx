string ParamID = "0x0003";
// The grid in the viewport (shader model 5): a box over the grid whose
// pixels march through the grid texture (b: emission coordinate, a:
// density coordinate), look the smoke's and the fire's transparency per
// step and the fire's colour up in 1D tables and add the light map. The
// viewport writes 0 or 1 over each "@n" for its flag word.
#define LIGHTING @1
#define FIREFULLALPHA @2
#define EMISSIVE @3
#define FIREOWNALPHA @5

float4x4 wvp : WorldViewProjection;
float4x4 wi : WorldInverse;
float4x4 vi : ViewInverse;
float stepSz = 0.5;
float gamma = 2.2;
float4x4 originToCube;
float4x4 stepToCube;

Texture3D volumeTexture;
Texture3D illumTexture;
Texture1D tableT;
Texture1D tableE;
Texture1D tableET;
SamplerState linearClamp {
  Filter = MIN_MAG_MIP_LINEAR;
  AddressU = Clamp;
  AddressV = Clamp;
  AddressW = Clamp;
};

struct VSIn {
  float3 pos : POSITION;
};
struct VSOut {
  float4 clip : SV_Position;
  float3 obj : TEXCOORD0;
  float4 clipCopy : TEXCOORD1;
};
struct PSOut {
  float4 colour : SV_Target;
  float depth : SV_Depth;
};

VSOut VS(VSIn i) {
  VSOut o;
  o.clip = mul(float4(i.pos, 1), wvp);
  o.obj = i.pos;
  o.clipCopy = o.clip;
  return o;
}

PSOut PS(VSOut i) {
  const float3 eye = mul(float4(vi[3].xyz, 1), wi).xyz;
  const float3 dir = normalize(i.obj - eye);
  float3 p = mul(float4(i.obj, 1), originToCube).xyz;
  const float3 d = mul(float4(dir, 0), stepToCube).xyz;
  float3 colour = 0;
  float transparency = 1;
  [loop] for (;;) {
    const float4 cell = volumeTexture.SampleLevel(linearClamp, p, 0);
    float3 diffuse = 0, emission = 0;
    float diffuseT = 1, emissionT = 1, viewT = 1;
    if (LIGHTING || (EMISSIVE && !FIREFULLALPHA)) {
      diffuse = illumTexture.SampleLevel(linearClamp, p, 0).rgb;
      diffuseT = tableT.SampleLevel(linearClamp, cell.a, 0).r;
    }
    viewT = diffuseT;
    if (EMISSIVE) {
      if (FIREOWNALPHA) {
        emissionT = tableET.SampleLevel(linearClamp, cell.b, 0).r;
        if (emissionT < 1) {
          emission = tableE.SampleLevel(linearClamp, cell.b, 0).rgb;
          viewT = emissionT;
          diffuseT = 1;
        }
      } else {
        emission = tableE.SampleLevel(linearClamp, cell.b, 0).rgb;
        emissionT = FIREFULLALPHA ? 1 - stepSz : diffuseT;
      }
    }
    colour += transparency * (diffuse * (1 - diffuseT) + emission * (1 - emissionT));
    transparency *= viewT;
    p += d;
    if (any(p < 0) || any(p > 1) || transparency == 0) break;
  }
  PSOut o;
  o.colour = float4(pow(colour, gamma), 1 - transparency);
  o.depth = o.colour.a == 0 ? 1111111 : i.clipCopy.z / i.clipCopy.w;
  return o;
}

technique11 T0 {
  pass P0 {
    SetVertexShader(CompileShader(vs_5_0, VS()));
    SetPixelShader(CompileShader(ps_5_0, PS()));
  }
}
