# The two commands of the README. Both install missing packages first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Asked when a recipe runs, not when make reads this file: on a fresh machine
# ninja arrives with the deps step.
GENERATOR = $$(command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all deps configure build test demo format clean fuzz fuzz-build ci map

# The fuzz build: clang-14 with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, only the fuzz targets, newest host version.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 0
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14

all: build

deps:
	@tools/install-deps

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_ARGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@mkdir -p out && touch out/.demo-start
	@# The renderer's own demo scene: out/renderer_demo.png.
	$(BUILD)/bin/kalohost2017 demo $(BUILD)/plugins
	$(BUILD)/bin/kalohost2017 build $(BUILD)/plugins scenes/animated.json out/animated.kscn > /dev/null
	$(BUILD)/bin/kalohost2017 transforms $(BUILD)/plugins out/animated.kscn 0 15
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/materials.json -o out/materials.png -o out/materials.exr
	@# The frame buffer driven by script calls (scenes/kfb_calls.txt) after the same render: out/kfb_script.png and the printed results, out/kfb_script.txt.
	$(BUILD)/bin/kalohost2017 script $(BUILD)/plugins scenes/materials.json scenes/kfb_calls.txt > out/kfb_script.txt
	@cat out/kfb_script.txt
	@# The render through every image saver and loader, a mip-mapped texture (out/images/*.png) and the image player stand-in (out/player/*.png).
	$(BUILD)/bin/kaloimages images out/materials.png out $(BUILD)/bin/kalopdplayer
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/carpaint.json -o out/carpaint.png -o out/carpaint.exr
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/closures.json -o out/closures.png -o out/closures.exr
	$(BUILD)/bin/kalohost2014 render $(BUILD)/plugins scenes/stochasticflakes.json -o out/stochasticflakes.png -o out/stochasticflakes.exr
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/pointparticles.json -o out/pointparticles.png -o out/pointparticles.exr
	@# The gradient and diagram controls drawn to pictures: out/gradient.png, out/diagram.png, out/diagram_bezier.png.
	$(BUILD)/bin/kalo_controls_demo2017 out
	@# The volume grid preview's light transport on a procedural smoke ball: out/volumegrid_preview.png; the same grid through the window preview on the recording device: out/volumegrid_gpu_preview.png.
	$(BUILD)/bin/kalo_volumegrid_demo out
	@# A fire ball without and with its self-illumination, marched by the volume shader: out/fireball_selfillum.png; its smoke's isosurface, out/fireball_isosurface.png; the ball moving under motion blur, out/fireball_motionblur.png; the trilinear and the quadratic kernel at the ball's edge, out/fireball_samplers.png.
	$(BUILD)/bin/kalo_volumeshader_demo out
	@# A fire in a smoke ball rendered by the renderer core through the volume bridge: out/volumebridge.png.
	$(BUILD)/bin/kalo_volumebridge_demo2017 out
	@# Host scenes with a volume grid whose cache frames were written at build time through the cache's exporter (copied to out/volumegrid/):
	@# a fire ball in mode 0 through the grids' atmospheric, lighting the floor through its emitted lights, with a point light: out/volumegrid_atmos.png;
	@# the same grid in mode 1 (volumetric geometry) through the bridge: out/volumegrid.png.
	@mkdir -p out/volumegrid
	cp $(BUILD)/demo/volumegrid/ball_0000.zfc $(BUILD)/demo/volumegrid/ball_0001.zfc $(BUILD)/demo/volumegrid/ball_0002.zfc out/volumegrid/
	cp $(BUILD)/demo/volumegrid/ocean_0000.zfc $(BUILD)/demo/volumegrid/ocean_0001.zfc $(BUILD)/demo/volumegrid/ocean_0002.zfc out/volumegrid/
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/volumegrid_atmos.json -o out/volumegrid_atmos.png
	$(BUILD)/bin/kalohost2014 render $(BUILD)/plugins scenes/volumegrid.json -o out/volumegrid.png
	@# The same smoke ball through the grids' atmospheric, lit directly at its samples with GI, and its GI and shadow render elements beside it:
	@# out/volumegrid_elements.png, out/volumegrid_elements.GI.png and out/volumegrid_elements.Shadow.png.
	$(BUILD)/bin/kalohost2014 render $(BUILD)/plugins scenes/volumegrid_elements.json -o out/volumegrid_elements.png -o out/volumegrid_elements.exr
	@# The same cache's smoke as a surface, moving along x under motion blur, in mode 4 (the grid's mesh): out/volumegrid_mesh.png;
	@# a liquid cache filled to the ocean level with a travelling bump in mode 5 (the mesh with the ocean sheet around it
	@# to the horizon, laid out for the render camera): out/volumegrid_ocean.png.
	$(BUILD)/bin/kalohost2014 render $(BUILD)/plugins scenes/volumegrid_mesh.json -o out/volumegrid_mesh.png -o out/volumegrid_mesh.exr
	$(BUILD)/bin/kalohost2014 render $(BUILD)/plugins scenes/volumegrid_ocean.json -o out/volumegrid_ocean.png -o out/volumegrid_ocean.exr
	@# The grid of those cache frames in the GPU preview window, its fire in the lit smoke, frames 0 to 2 saved by its frame saving (out/volumegrid_gpu_0000.png to _0002.png);
	@# the fire grid in the viewport's GPU preview, its fire through the viewport's effect, out/volumegrid_viewport_fire.png; and its viewport voxel preview of frame 2, out/volumegrid_grid_voxels.png.
	$(BUILD)/bin/kalo_volumegrid_preview_demo out/volumegrid out
	@# A GUI-layer panel (label, check box, edit box, grid) on a virtual display, read back from it: out/gui_panel.png.
	xvfb-run -a $(BUILD)/bin/kalo_gui_demo out
	@# The fire diagram (gradient strip over a curve area) and the smoke colour strip, likewise: out/curve_editor.png, out/gradient_editor.png.
	xvfb-run -a $(BUILD)/bin/kalo_curves_demo2017 out
	@# The fire rollout of a volume grid, its diagram in the dialog's placeholder: out/fire_rollout.png.
	xvfb-run -a $(BUILD)/bin/kalo_volumegrid_rollout_demo out
	@# The frame buffer's correction rollouts beside a rendered picture graded through them, read back from a virtual display: out/kfb_panels.png, out/kfb_corrected.png.
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/bin/kalo_kfb_panels_demo out out/carpaint.png
	@# The frame-buffer window's canvas at 50 %: a scene rendered into the frame buffer bucket by bucket, with the stamp, an overlay text and the render region, read back from a virtual display: out/kfb_canvas.png.
	@# It also writes out/kfb_probe.png: the "Pixel information" dialog over the canvas at a pixel probed with the right button held.
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/bin/kalo_kfb_canvas_demo out
	@# The window as the renderer makes it, its state saved and a new window opened from it: out/kfb_window.png (toolbars, docked corrections and history).
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/bin/kalo_kfb_window_demo out
	@# The window driven by its call file (exposure, LUT, stamp, region, history save, raw save): out/kfb_final.png, and out/kfb_saved.klimg reopened in a second window with equal pixels.
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/bin/kalo_kfb_commands_demo out framebuffer/kfbwnd/commandsdemo/kfb_calls.txt
	@# Two renders saved into the frame buffer's history (out/kfb_history/), the history panel with both rows and the A/B marks: out/kfb_history.png.
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/bin/kalo_kfb_history_demo out
	@# A scene's frame-buffer corrections (an S curve, exposure +1) baked into a 32^3 table, checked through OpenColorIO.
	$(BUILD)/bin/kalo_kfb_lut_demo out
	@# The curve panel with an S curve and the LUT and OCIO rollouts beside a picture graded through them: out/kfb_curves.png.
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/bin/kalo_kfb_curves_demo out out/carpaint.png
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/render_animated.json -o out/render_animated.png -o out/render_animated.exr
	@# Four objects with their render elements: depth, render ID, normals, the object select of the red ball
	@# (Raw mode), a multi-matte of three ids, sampler-information normals, in a PIZ-compressed EXR (options element).
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/elements.json -o out/elements.png -o out/elements.exr
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/physicalcamera.json -o out/physicalcamera.png -o out/physicalcamera.exr
	@# The same view through a bitmap aperture (a checker texture: checker-shaped bokeh, tinted) and as a movie camera exposed at f/2.8 (180 degrees, ISO 100, D50 white balance).
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/physicalcamera_aperture.json -o out/physicalcamera_aperture.png -o out/physicalcamera_aperture.exr
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/physicalcamera_movie.json -o out/physicalcamera_movie.png -o out/physicalcamera_movie.exr
	@# The same view's six small lights by the path tracer, through the physical camera's six blades (turned 15 degrees): crisp hexagonal bokeh, the lights' own points joined to the lens.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/physicalcamera_bokeh.json -o out/physicalcamera_bokeh.png -o out/physicalcamera_bokeh.exr
	@# The bitmap-aperture view by the path tracer through the physical camera's own rays: the same wave-shaped bokeh, cubic distortion and vignetting as the renderer's.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/physicalcamera_aperture_bpt.json -o out/physicalcamera_aperture_bpt.png -o out/physicalcamera_aperture_bpt.exr
	@# Four balls on a floor seen through the dome camera (a 180-degree fish-eye looking down).
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/domecamera.json -o out/domecamera.png -o out/domecamera.exr
	@# A grey card and a ball under bright lights, exposed by the exposure control (f/5.6, 1/60 s, ISO 100).
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/exposure.json -o out/exposure.png -o out/exposure.exr
	@# A light meter over a sunlit floor under the sky (the box's shadow on part of its grid), measured through the renderer after the render: its CSV in out/lightmeter.csv.
	$(BUILD)/bin/kalohost2017 script $(BUILD)/plugins scenes/lightmeter.json scenes/lightmeter_calls.txt -o out/lightmeter.png
	@# The box of scenes/bptracer.json by the path tracer's own core, with vertex merging: the glass sphere shows the blue ball behind it and the green wall bent through it, its caustic on the floor in front, through a lens focused on the glass (depth of field).
	$(BUILD)/bin/kalobptdemo out/bptracer_box.png 384 64
	@# The same box through the renderer: the helper's engine in the light-manager slot, the glass sphere the renderer's own glass BSDF (a blue ball and the green wall refracted, its caustic on the floor in front), through a lens focused on the glass: out/bptracer_renderer.png.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/bptracer.json -o out/bptracer_renderer.png
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/fastsss.json -o out/fastsss.png -o out/fastsss.exr
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/sss2.json -o out/sss2.png -o out/sss2.exr
	@# A skin-material head and a block of the scatter-volume medium.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/skin.json -o out/skin.png -o out/skin.exr
	@# The physical sky with its sun at 4, 25 and 65 degrees.
	for e in low mid high; do $(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/sky_$$e.json -o out/sky_$$e.png -o out/sky_$$e.exr || exit 1; done
	$(BUILD)/bin/kaloscanwrite out/scanned.klscan
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/scanned.json -o out/scanned.png -o out/scanned.exr
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/environmentfog.json -o out/environmentfog.png -o out/environmentfog.exr
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/toon.json -o out/toon.png -o out/toon.exr
	@# A material file with its previews (out/klmat_*.png), rendered through the renderer's material library.
	$(BUILD)/bin/kaloklmatwrite out/klmat.klmat out
	KALO30_RT_FOR_3DSMAX2017_PLUGINS_x64=$(BUILD)/rtplugins/2017 $(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/klmat.json -o out/klmat.png -o out/klmat.exr
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/fur.json -o out/fur.png -o out/fur.exr
	@# The fur ball moving across the frame, motion blurred (frame 5 of its move: out/furmotion_0005.*).
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/furmotion.json -o out/furmotion.png -o out/furmotion.exr
	@# Metaballs of a slow Particle Flow stream blending into each other, coloured by the particle texture, motion blurred (out/metaball_0012.*).
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/metaball.json -o out/metaball.png -o out/metaball.exr
	@# Boxes of two kinds instanced on a Particle Flow source, motion blurred (out/instancer_0012.*).
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/instancer.json -o out/instancer.png -o out/instancer.exr
	@# Two procedural spheres on the 2015 host, the larger on a node scaled by 3 (out/sphere.*).
	$(BUILD)/bin/kalohost2015 render $(BUILD)/plugins scenes/sphere.json -o out/sphere.png -o out/sphere.exr
	@# The fur ball again in the hair material, its diffuse colour from root to tip by the hair-information texture.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/hair.json -o out/hair.png -o out/hair.exr
	@# Hair grown by Ornatrix (the demo's stand-in) on a ball, rendered through the Ornatrix modifier in the hair material.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/hairmod.json -o out/hairmod.png -o out/hairmod.exr
	@# Hair grown by the host's own Hair and Fur (the demo's stand-in) on a ball, rendered through the hair-primitive library in the hair material.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/hosthair.json -o out/hosthair.png -o out/hosthair.exr
	@# Three IES downlights by a wall, a faint texture light filling in.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/ieslight.json -o out/ieslight.png -o out/ieslight.exr
	@# Two OSL shaders compiled from scenes/osl as the blend masks of two materials, and an OSL closure material.
	KALO_OSL_PATH_3DSMAX2017_x64=scenes/osl $(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/osl.json -o out/osl.png -o out/osl.exr
	@# A GLSL texture and two GLSL materials compiled from scenes/glsl, run by the bytecode machine.
	KALO_GLSL_BACKEND=0 $(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/glsl.json -o out/glsl.png -o out/glsl.exr
	@# One sphere per basic map, the floor under the dirt map.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/maps.json -o out/maps.png -o out/maps.exr
	@# A glowing softbox card (the softbox texture as the card's glow, a rectangle light in its place) lighting a sphere.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/softbox.json -o out/softbox.png -o out/softbox.exr
	@# Rows of spheres coloured by the multi-sub texture: by object id, by node handle and by name.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/multimap.json -o out/multimap.png -o out/multimap.exr
	@# Three spheres in DarkTree materials (scenes/darktree/*.dsts, evaluated by the engine stand-in): bark, marble and glass.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/darktree.json -o out/darktree.png -o out/darktree.exr
	@# Three spheres of the file-based textures: Ptex on a sphere mesh (its file written for it), a LUT grade and an ICC decode over a checker map.
	$(BUILD)/bin/kaloptexwrite out/filetex.ptx
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/filetex.json -o out/filetex.png -o out/filetex.exr
	@# Three balls seen by both eyes of the stereoscopic helper, side by side (left eye on the left).
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/stereoscopic.json -o out/stereoscopic.png -o out/stereoscopic.exr
	@# The centre view's shade map (out/stereoscopic_map0000.klsm) and its deep EXR (out/stereoscopic_deep0000.exr), then
	@# both eyes shaded from the map with the red ball's material turned green: the ball stays red where the centre saw it and shows green where a post hid it from the centre.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/stereoscopic_export.json -o out/stereoscopic_export.png
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/stereoscopic_deep.json -o out/stereoscopic_deep.png
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/stereoscopic_reuse.json -o out/stereoscopic_reuse.png -o out/stereoscopic_reuse.exr
	@# Three bright lights with bloom and glare through a six-bladed physical camera: six-pointed stars, widest in red.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/lenseffects.json -o out/lenseffects.png -o out/lenseffects.exr
	@# A sphere and a box cut by a plane clipper, the cuts capped in the clipper's material.
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/clipper.json -o out/clipper.png -o out/clipper.exr
	@# A ball on a tiled infinite plane (a checker of its map coordinates), on the 2014 host (the plane's only one).
	$(BUILD)/bin/kalohost2014 render $(BUILD)/plugins scenes/infiniteplane.json -o out/infiniteplane.png -o out/infiniteplane.exr
	@for y in 2014 2015 2016; do [ -x $(BUILD)/bin/kalohost$$y ] && $(BUILD)/bin/kalohost$$y list $(BUILD)/plugins; done; true
	$(BUILD)/bin/kalopluginls $(BUILD)/pluginmanager/fixtures/demo
	@# The rendered pictures hold no negative light and no value that is no
	@# number (the render elements' files keep their empty values, -1e18 depth
	@# and render ID -1).
	$(BUILD)/bin/kaloimages check out/renderer_demo.exr out/materials.exr out/carpaint.exr out/closures.exr \
	  out/render_animated_*.exr out/elements.exr out/framebuffer.exr out/stochasticflakes.exr out/pointparticles.exr \
	  out/physicalcamera.exr out/physicalcamera_aperture.exr out/physicalcamera_movie.exr out/physicalcamera_bokeh.exr out/physicalcamera_aperture_bpt.exr out/domecamera.exr out/exposure.exr out/fastsss.exr out/sky_low.exr out/sky_mid.exr out/sky_high.exr \
	  out/scanned.exr out/environmentfog.exr out/toon.exr \
	  out/klmat.exr out/fur.exr out/furmotion_0005.exr out/metaball_0012.exr out/instancer_0012.exr out/sphere.exr out/hair.exr out/hairmod.exr out/hosthair.exr out/ieslight.exr \
	  out/sss2.exr out/sss2.KaloSSS2.exr out/skin.exr out/osl.exr out/maps.exr out/softbox.exr out/multimap.exr out/glsl.exr \
	  out/darktree.exr out/filetex.exr out/stereoscopic.exr out/stereoscopic_reuse.exr out/lenseffects.exr \
	  out/volumegrid_mesh.exr out/volumegrid_ocean.exr out/volumegrid_elements.exr out/volumegrid_elements.GI.exr \
	  out/volumegrid_elements.Shadow.exr
	@# The summary, and out/index.html: every picture of out/ under its step's caption.
	tools/demo-index out --since out/.demo-start --plugins $(BUILD)/plugins

# Every fuzz target for FUZZ_SECONDS (or FUZZ_RUNS executions) on seeds
# its own writers make, FUZZ_JOBS at once (tools/fuzz).
fuzz: fuzz-build
	tools/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_RUNS)

fuzz-build: deps
	@command -v $(FUZZ_CXX) >/dev/null || { echo "make fuzz needs $(FUZZ_CXX) (Debian clang-14 and libclang-rt-14-dev; tools/install-deps installs them)" >&2; exit 1; }
	@if [ ! -f $(FUZZ_BUILD)/CMakeCache.txt ]; then cmake -S . -B $(FUZZ_BUILD) -G "$(GENERATOR)" \
	  -DCMAKE_C_COMPILER=$$(command -v $(FUZZ_CC)) -DCMAKE_CXX_COMPILER=$$(command -v $(FUZZ_CXX)) \
	  -DKALO_FUZZ=ON -DKALO_HOST_VERSIONS=2017 -DKALO_BUILD_BENCHMARKS=OFF -DKALO_HEADER_CHECK=OFF; fi
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kalo_fuzz

# What CI runs (.ci/run): the tests, the tests under the sanitizers and a
# short fuzz run of every target (tools/ci).
ci: deps
	@JOBS=$(JOBS) tools/ci

# The module table of docs/architecture.md, rewritten from what the build
# registers (the test kalo_map.docs fails while they differ).
map: configure
	cmake --build $(BUILD) --target kalo_map

# The tree's one style (.clang-format) over every C++ file we own.
format: deps
	@tools/format

clean:
	rm -rf $(BUILD)
