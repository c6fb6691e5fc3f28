// The page's side of the browser's sound (web_audio.h): one AudioContext, a
// gain for the music and one for the effects, the pieces by address, the
// music player's clock read from AudioContext.currentTime, and the looped
// piece through a gain of its own (its fades) into the music's.
//
// Pieces are fetched whole into memory (through the page's service worker,
// which keeps them for offline play) and decoded only when asked for; at most
// a few songs stay decoded (a decoded song is some 80 MB of samples).
// An MP3 decoder that does not honour the encoder's tag leaves its delay of
// 1105 frames (at 48 kHz) before the sound: a decoded piece longer than its
// clip starts that much in.
mergeInto(LibraryManager.library, {
  $TbAudio: {
    ctx: null,
    musicGain: null,
    effectsGain: null,
    analyser: null,
    gains: [0.8, 0.8],
    pieces: {},
    song: null,
    loop: null,
    shots: 0,
    clock: 0,
    suspendedByPage: false,
    kDecodedSongs: 2,
    kShots: 16,
    kLead: 1105 / 48000,

    // The context, made at first use; the page's first tap resumes it.
    context: function() {
      if (TbAudio.ctx) return TbAudio.ctx;
      var Type = window.AudioContext || window.webkitAudioContext;
      if (!Type) return null;
      var ctx = Module.audioContext || (Module.audioContext = new Type());
      TbAudio.ctx = ctx;
      TbAudio.analyser = ctx.createAnalyser();
      TbAudio.analyser.fftSize = 2048;
      TbAudio.analyser.connect(ctx.destination);
      TbAudio.musicGain = ctx.createGain();
      TbAudio.musicGain.connect(TbAudio.analyser);
      TbAudio.effectsGain = ctx.createGain();
      TbAudio.effectsGain.connect(ctx.destination);
      TbAudio.applyGains();
      // A hidden page stops the clock at once: the game pauses in its next
      // frame, which the browser does not draw while the page is hidden.
      document.addEventListener('visibilitychange', function() {
        if (document.hidden) {
          if (ctx.state === 'running') {
            TbAudio.suspendedByPage = true;
            ctx.suspend();
          }
        } else if (TbAudio.suspendedByPage) {
          TbAudio.suspendedByPage = false;
          ctx.resume();
        }
      });
      Module.tbAudio = TbAudio;
      return ctx;
    },
    running: function() {
      return !!TbAudio.ctx && TbAudio.ctx.state === 'running';
    },
    applyGains: function() {
      if (!TbAudio.ctx) return;
      TbAudio.musicGain.gain.value = TbAudio.gains[0];
      TbAudio.effectsGain.gain.value = TbAudio.gains[1];
    },
    say: function(line) {
      out(JSON.stringify(line));
    },
    piece: function(url, seconds, effect) {
      var p = TbAudio.pieces[url];
      if (!p) {
        p = TbAudio.pieces[url] = {url: url, seconds: seconds, effect: !!effect, state: 0, bytes: null,
                                   buffer: null, lead: 0, used: 0, decodeWanted: false};
        // The page names the pieces fetched so far to its service worker.
        Module.tbAudio = TbAudio;
      }
      return p;
    },
    fetch: function(p) {
      if (p.state !== 0) return;
      p.state = 1;
      var started = performance.now();
      window.fetch(p.url).then(function(r) {
        if (!r.ok) throw new Error('HTTP status ' + r.status);
        return r.arrayBuffer();
      }).then(function(bytes) {
        p.bytes = bytes;
        p.state = 2;
        TbAudio.say({type: 'piece', url: p.url, event: 'fetched', bytes: bytes.byteLength,
                     ms: Math.round(performance.now() - started)});
        if (p.decodeWanted || p.effect) TbAudio.decode(p);
      }, function(e) {
        p.state = 5;
        var why = navigator.onLine === false ? 'is not available offline'
                                             : 'cannot be fetched (' + (e && e.message || e) + ')';
        err('audio: ' + p.url + ' ' + why + '; it plays silently');
      });
    },
    decode: function(p) {
      p.decodeWanted = true;
      if (p.state === 0) return TbAudio.fetch(p);
      if (p.state !== 2) return;
      var ctx = TbAudio.context();
      if (!ctx) {
        p.state = 5;
        return;
      }
      p.state = 3;
      var started = performance.now();
      var done = function(buffer) {
        p.buffer = buffer;
        // A decoder that kept the encoder's delay gives more than the clip.
        p.lead = buffer.duration > p.seconds + 0.01 ? TbAudio.kLead : 0;
        p.state = 4;
        p.used = performance.now();
        TbAudio.say({type: 'piece', url: p.url, event: 'decoded', seconds: buffer.duration, lead: p.lead,
                     ms: Math.round(performance.now() - started)});
        TbAudio.evict();
      };
      var failed = function(e) {
        p.state = 5;
        p.bytes = null;
        err('audio: ' + p.url + ' does not decode (' + (e && (e.name || e.message) || 'no reason given') +
            '); it plays silently');
      };
      // decodeAudioData takes the bytes over, so it gets a copy: the piece can be decoded again later.
      var promise = ctx.decodeAudioData(p.bytes.slice(0), done, failed);
      if (promise && promise.catch) promise.catch(function() {});
    },
    // Songs decoded beyond the few kept give their samples back, the least
    // recently played first; the one playing stays.
    evict: function() {
      var songs = [];
      for (var url in TbAudio.pieces) {
        var p = TbAudio.pieces[url];
        if (p.state === 4 && !p.effect && !(TbAudio.song && TbAudio.song.url === url)) songs.push(p);
      }
      songs.sort(function(a, b) { return b.used - a.used; });
      var keep = TbAudio.kDecodedSongs - (TbAudio.song ? 1 : 0);
      for (var i = Math.max(0, keep); i < songs.length; ++i) {
        songs[i].buffer = null;
        songs[i].state = 2;
        songs[i].decodeWanted = false;
      }
    },
    length: function(s) {
      var p = TbAudio.pieces[s.url];
      return p && p.state === 4 ? p.buffer.duration - p.lead : s.seconds;
    },
    position: function() {
      var s = TbAudio.song;
      if (!s) return 0;
      var at = s.base;
      if (s.anchor !== null) at += TbAudio.ctx.currentTime - s.anchor;
      var len = TbAudio.length(s);
      if (s.loop && len > 0) return at % len;
      return Math.min(at, len);
    },
    stopNode: function() {
      var s = TbAudio.song;
      if (!s || !s.node) return;
      s.node.onended = null;
      try { s.node.stop(); } catch (e) {}
      s.node.disconnect();
      s.node = null;
    },
    // From the song's position on, when the clock runs: its samples, or
    // silence on the clock when the piece is not decoded.
    startNode: function() {
      var s = TbAudio.song;
      if (!s || !s.playing || !TbAudio.running()) return;
      var ctx = TbAudio.ctx, p = TbAudio.pieces[s.url];
      s.anchor = ctx.currentTime;
      if (!p || p.state !== 4) return;
      p.used = performance.now();
      var node = ctx.createBufferSource();
      node.buffer = p.buffer;
      var len = TbAudio.length(s);
      if (s.loop) {
        node.loop = true;
        node.loopStart = p.lead;
        node.loopEnd = p.lead + len;
      }
      node.connect(TbAudio.musicGain);
      node.start(0, p.lead + (s.loop && len > 0 ? s.base % len : s.base));
      s.node = node;
      TbAudio.say({type: 'music', event: 'start', url: s.url, from: s.base, clock: ctx.currentTime});
    },
    // The looped piece sounds from its start once it is decoded and the clock runs.
    startLoop: function() {
      var l = TbAudio.loop;
      if (!l || l.node || !TbAudio.running()) return;
      var p = TbAudio.pieces[l.url];
      if (!p || p.state !== 4) return;
      var ctx = TbAudio.ctx, now = ctx.currentTime, len = TbAudio.length(l);
      l.gain = ctx.createGain();
      l.gain.gain.setValueAtTime(0, now);
      l.gain.gain.linearRampToValueAtTime(1, now + l.fadeIn);
      l.gain.connect(TbAudio.musicGain);
      var node = ctx.createBufferSource();
      node.buffer = p.buffer;
      node.loop = true;
      node.loopStart = p.lead;
      node.loopEnd = p.lead + len;
      node.connect(l.gain);
      node.start(0, p.lead);
      l.node = node;
      TbAudio.say({type: 'music', event: 'loop', url: l.url, clock: now});
    },
    // Fades a loop out from where its gain is now, and lets it go.
    endLoop: function(l, fadeOut) {
      if (!l.node) return;
      var now = TbAudio.ctx.currentTime, g = l.gain.gain;
      g.cancelScheduledValues(now);
      g.setValueAtTime(g.value, now);
      g.linearRampToValueAtTime(0, now + fadeOut);
      l.node.onended = function() {
        l.node.disconnect();
        l.gain.disconnect();
        TbAudio.say({type: 'music', event: 'loop-end', url: l.url});
      };
      l.node.stop(now + fadeOut);
    }
  },

  tb_audio_fetch__deps: ['$TbAudio'],
  tb_audio_fetch: function(url, seconds, effect) {
    TbAudio.fetch(TbAudio.piece(UTF8ToString(url), seconds, effect));
  },
  tb_audio_prepare__deps: ['$TbAudio'],
  tb_audio_prepare: function(url, seconds, effect) {
    TbAudio.decode(TbAudio.piece(UTF8ToString(url), seconds, effect));
  },
  tb_audio_state__deps: ['$TbAudio'],
  tb_audio_state: function(url) {
    var p = TbAudio.pieces[UTF8ToString(url)];
    return p ? p.state : 0;
  },
  tb_audio_play__deps: ['$TbAudio'],
  tb_audio_play: function(url, seconds, loop) {
    TbAudio.stopNode();
    url = UTF8ToString(url);
    TbAudio.context();
    TbAudio.song = {url: url, seconds: seconds, loop: !!loop, playing: true, base: 0, anchor: null, node: null};
    TbAudio.startNode();
    TbAudio.evict();
  },
  tb_audio_stop__deps: ['$TbAudio'],
  tb_audio_stop: function() {
    TbAudio.stopNode();
    TbAudio.song = null;
  },
  tb_audio_pause__deps: ['$TbAudio'],
  tb_audio_pause: function() {
    var s = TbAudio.song;
    if (!s || !s.playing) return;
    s.base = TbAudio.position();
    s.anchor = null;
    TbAudio.stopNode();
    s.playing = false;
  },
  tb_audio_resume__deps: ['$TbAudio'],
  tb_audio_resume: function() {
    var s = TbAudio.song;
    if (!s || s.playing || (!s.loop && s.base >= TbAudio.length(s))) return;
    s.playing = true;
    TbAudio.startNode();
  },
  tb_audio_playing__deps: ['$TbAudio'],
  tb_audio_playing: function() {
    return TbAudio.song && TbAudio.song.playing ? 1 : 0;
  },
  tb_audio_position__deps: ['$TbAudio'],
  tb_audio_position: function() {
    return TbAudio.position();
  },
  tb_audio_shot__deps: ['$TbAudio'],
  tb_audio_shot: function(url, seconds) {
    var p = TbAudio.piece(UTF8ToString(url), seconds, 1);
    if (p.state !== 4) return TbAudio.decode(p);
    if (!TbAudio.running() || TbAudio.shots >= TbAudio.kShots) return;
    var node = TbAudio.ctx.createBufferSource();
    node.buffer = p.buffer;
    node.connect(TbAudio.effectsGain);
    node.onended = function() {
      --TbAudio.shots;
      node.disconnect();
    };
    ++TbAudio.shots;
    node.start(0, p.lead);
  },
  tb_audio_loop__deps: ['$TbAudio'],
  tb_audio_loop: function(url, seconds, fadeIn) {
    if (TbAudio.loop) TbAudio.endLoop(TbAudio.loop, 0.05);
    url = UTF8ToString(url);
    TbAudio.decode(TbAudio.piece(url, seconds, 1));
    TbAudio.loop = {url: url, seconds: seconds, fadeIn: fadeIn, node: null, gain: null};
    TbAudio.startLoop();
  },
  tb_audio_loop_stop__deps: ['$TbAudio'],
  tb_audio_loop_stop: function(fadeOut) {
    var l = TbAudio.loop;
    TbAudio.loop = null;
    if (l) TbAudio.endLoop(l, fadeOut);
  },
  tb_audio_tick__deps: ['$TbAudio'],
  tb_audio_tick: function(dt) {
    TbAudio.startLoop();
    var s = TbAudio.song;
    if (!s || !s.playing) return;
    if (TbAudio.running()) {
      // The clock runs (again): the music sounds from where the song is.
      if (s.anchor === null) TbAudio.startNode();
    } else {
      // No clock: the song keeps the game's time, silently.
      if (s.anchor !== null) {
        s.base = TbAudio.position();
        s.anchor = null;
        TbAudio.stopNode();
      }
      s.base += dt;
    }
    if (!s.loop && TbAudio.position() >= TbAudio.length(s)) {
      s.base = TbAudio.length(s);
      s.anchor = null;
      TbAudio.stopNode();
      s.playing = false;
    }
  },
  tb_audio_volumes__deps: ['$TbAudio'],
  tb_audio_volumes: function(music, effects) {
    TbAudio.gains = [music, effects];
    TbAudio.applyGains();
  },
  tb_audio_rate__deps: ['$TbAudio'],
  tb_audio_rate: function() {
    TbAudio.context();
    return TbAudio.running() && TbAudio.ctx.currentTime > 0 ? TbAudio.ctx.sampleRate : 0;
  },
  tb_audio_channels__deps: ['$TbAudio'],
  tb_audio_channels: function() {
    return TbAudio.ctx ? TbAudio.ctx.destination.channelCount : 0;
  },
  tb_audio_latency__deps: ['$TbAudio'],
  tb_audio_latency: function() {
    return TbAudio.ctx ? (TbAudio.ctx.baseLatency || 0) : 0;
  }
});
