{
  "targets": [
    {
      "target_name": "pkgdoc",
      "sources": [
        "<!@(node -p \"require('fs').readdirSync('src/json').filter(f => f.endsWith('.cpp')).map(f => 'src/json/' + f).join(' ')\")",
        "<!@(node -p \"require('fs').readdirSync('src/package').filter(f => f.endsWith('.cpp')).map(f => 'src/package/' + f).join(' ')\")",
        "<!@(node -p \"require('fs').readdirSync('src/binding').filter(f => f.endsWith('.cpp')).map(f => 'src/binding/' + f).join(' ')\")"
      ],
      "include_dirs": ["src"],
      "defines": ["NAPI_VERSION=8"],
      "cflags_cc!": ["-fno-exceptions", "-std=gnu++17"],
      "cflags_cc": ["-std=c++17", "-O3", "-fvisibility=hidden", "-Wall", "-Wextra"],
      "xcode_settings": {
        "GCC_ENABLE_CPP_EXCEPTIONS": "YES",
        "CLANG_CXX_LANGUAGE_STANDARD": "c++17",
        "OTHER_CPLUSPLUSFLAGS": ["-O3", "-fvisibility=hidden"]
      },
      "msvs_settings": {
        "VCCLCompilerTool": { "ExceptionHandling": 1, "AdditionalOptions": ["/std:c++17"] }
      }
    }
  ]
}
