string ParamID = "0x0003";
// The grid in the viewport (shader model 3): a box over the grid whose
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

texture volumeTexture;
texture illumTexture;
texture tableT;
texture tableE;
texture tableET;
sampler3D volumeSampler = sampler_state { Texture = <volumeTexture>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; };
sampler3D illumSampler = sampler_state { Texture = <illumTexture>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; };
sampler1D tableTSampler = sampler_state { Texture = <tableT>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; };
sampler1D tableESampler = sampler_state { Texture = <tableE>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; };
sampler1D tableETSampler = sampler_state { Texture = <tableET>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; };

struct VSIn {
  float3 pos : POSITION;
};
struct VSOut {
  float4 clip : POSITION;
  float3 obj : TEXCOORD0;
  float4 clipCopy : TEXCOORD1;
};
struct PSOut {
  float4 colour : COLOR0;
  float depth : DEPTH;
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
  // One loop runs at most 256 times in model 3: two nested ones.
  bool done = false;
  [loop] for (int outer = 0; outer < 256 && !done; outer++) {
    [loop] for (int inner = 0; inner < 256; inner++) {
      const float4 cell = tex3Dlod(volumeSampler, float4(p, 0));
      float3 diffuse = 0, emission = 0;
      float diffuseT = 1, emissionT = 1, viewT = 1;
      if (LIGHTING || (EMISSIVE && !FIREFULLALPHA)) {
        diffuse = tex3Dlod(illumSampler, float4(p, 0)).rgb;
        diffuseT = tex1Dlod(tableTSampler, float4(cell.a, 0, 0, 0)).r;
      }
      viewT = diffuseT;
      if (EMISSIVE) {
        if (FIREOWNALPHA) {
          emissionT = tex1Dlod(tableETSampler, float4(cell.b, 0, 0, 0)).r;
          if (emissionT < 1) {
            emission = tex1Dlod(tableESampler, float4(cell.b, 0, 0, 0)).rgb;
            viewT = emissionT;
            diffuseT = 1;
          }
        } else {
          emission = tex1Dlod(tableESampler, float4(cell.b, 0, 0, 0)).rgb;
          emissionT = FIREFULLALPHA ? 1 - stepSz : diffuseT;
        }
      }
      colour += transparency * (diffuse * (1 - diffuseT) + emission * (1 - emissionT));
      transparency *= viewT;
      p += d;
      if (any(p < 0) || any(p > 1) || transparency == 0) {
        done = true;
        break;
      }
    }
  }
  PSOut o;
  o.colour = float4(pow(colour, gamma), 1 - transparency);
  o.depth = o.colour.a == 0 ? 1111111 : i.clipCopy.z / i.clipCopy.w;
  return o;
}

technique Main {
  pass P0 {
    VertexShader = compile vs_3_0 VS();
    PixelShader = compile ps_3_0 PS();
  }
}
