<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>No model servers of your own are set up (Settings... &gt; Provider Keys).</source>
        <translation>尚未设置您自己的模型服务器（设置... &gt; 提供商密钥）。</translation>
    </message>
    <message>
        <source>%1: 1 model</source>
        <translation>%1：1 个模型</translation>
    </message>
    <message>
        <source>%1: %2 models</source>
        <translation>%1：%2 个模型</translation>
    </message>
    <message>
        <source>%1: no model list, its known models stay (%2)</source>
        <translation>%1：没有模型列表，保留其已知模型（%2）</translation>
    </message>
    <message>
        <source>%1: not reached, the last list stays (%2)</source>
        <translation>%1：无法连接，保留上次的列表（%2）</translation>
    </message>
</context>
<context>
    <name>dorvella::DorvellaApp</name>
    <message>
        <source>The selection was not rewritten: %1</source>
        <translation>所选文字未被改写：%1</translation>
    </message>
    <message>
        <source>%1 Run &quot;dorvella --settings&quot; to change it.</source>
        <translation>%1 运行“dorvella --settings”进行更改。</translation>
    </message>
    <message>
        <source>%1 Click here to open the settings.</source>
        <translation>%1 点击此处打开设置。</translation>
    </message>
    <message>
        <source>This desktop shows no tray icon. Run &quot;dorvella --show&quot; to open the window and &quot;dorvella --settings&quot; for the settings.</source>
        <translation>此桌面不显示托盘图标。运行“dorvella --show”打开窗口，运行“dorvella --settings”打开设置。</translation>
    </message>
    <message>
        <source>This desktop shows no tray icon. Press %1 (or run &quot;dorvella --show&quot;) to open the window, and run &quot;dorvella --settings&quot; for the settings.</source>
        <translation>此桌面不显示托盘图标。按 %1（或运行“dorvella --show”）打开窗口，运行“dorvella --settings”打开设置。</translation>
    </message>
    <message>
        <source>Dorvella is running</source>
        <translation>Dorvella 正在运行</translation>
    </message>
    <message>
        <source>Dictation</source>
        <translation>听写</translation>
    </message>
    <message>
        <source>Show the window</source>
        <translation>显示窗口</translation>
    </message>
    <message>
        <source>%1: not set in the desktop yet</source>
        <translation>%1：尚未在桌面中设置</translation>
    </message>
    <message>
        <source>Show the Dorvella window</source>
        <translation>显示 Dorvella 窗口</translation>
    </message>
    <message>
        <source>Start or stop dictation in Dorvella</source>
        <translation>在 Dorvella 中开始或停止听写</translation>
    </message>
    <message>
        <source>Wayland session: the desktop runs the hotkeys through its global shortcuts (%1); change them in the desktop&apos;s own shortcut settings.</source>
        <translation>Wayland 会话：桌面通过其全局快捷键运行热键（%1）；请在桌面自己的快捷键设置中更改。</translation>
    </message>
    <message>
        <source>Wayland session: this desktop offers programs no global hotkeys (%1). The hotkeys below work only while a window of an X11 program has the focus: bind a key to the command &quot;dorvella --show&quot; (and &quot;dorvella --dictate&quot;) in the desktop&apos;s keyboard settings.</source>
        <translation>Wayland 会话：此桌面不为程序提供全局热键（%1）。下面的热键仅在 X11 程序的窗口获得焦点时有效：请在桌面的键盘设置中为命令“dorvella --show”（以及“dorvella --dictate”）绑定按键。</translation>
    </message>
    <message>
        <source>Wayland session: asking the desktop for global shortcuts...</source>
        <translation>Wayland 会话：正在向桌面请求全局快捷键...</translation>
    </message>
    <message>
        <source>Typing: into Wayland windows through the compositor&apos;s virtual keyboard, into X11 windows as on X11.</source>
        <translation>输入：通过合成器的虚拟键盘输入到 Wayland 窗口，输入到 X11 窗口的方式与 X11 上相同。</translation>
    </message>
    <message>
        <source>Typing: into Wayland windows by portal (the desktop asks you once to allow it), into X11 windows as on X11.</source>
        <translation>输入：通过门户输入到 Wayland 窗口（桌面会请求您允许一次），输入到 X11 窗口的方式与 X11 上相同。</translation>
    </message>
    <message>
        <source>Typing: this desktop lets no program type into Wayland windows; an answer for one is put on the clipboard for you to paste with Ctrl+V. X11 windows are typed into as on X11.</source>
        <translation>输入：此桌面不允许程序向 Wayland 窗口输入；给这类窗口的回答会放到剪贴板上，请用 Ctrl+V 粘贴。X11 窗口的输入方式与 X11 上相同。</translation>
    </message>
    <message>
        <source>Hotkey Unavailable</source>
        <translation>热键不可用</translation>
    </message>
    <message>
        <source>Models refreshed</source>
        <translation>模型已刷新</translation>
    </message>
    <message>
        <source>No model server answered at %1. Start it, or add its address below.</source>
        <translation>%1 没有模型服务器应答。请启动它，或在下方添加其地址。</translation>
    </message>
</context>
<context>
    <name>dorvella::UserMessages</name>
    <message>
        <source>The answer is on the clipboard: the window you started from is no longer in front</source>
        <translation>回答已放到剪贴板上：您开始时所在的窗口已不在最前面</translation>
    </message>
    <message>
        <source>The answer is on the clipboard: this desktop does not let programs type into that window. Press Ctrl+V to paste.</source>
        <translation>回答已放到剪贴板上：此桌面不允许程序向该窗口输入。请按 Ctrl+V 粘贴。</translation>
    </message>
    <message>
        <source>This application cannot replace its selection: the answer is on the clipboard</source>
        <translation>此应用程序无法替换其所选文字：回答已放到剪贴板上</translation>
    </message>
    <message>
        <source>The answer could not be typed for you: it is on the clipboard, paste it with Ctrl+V</source>
        <translation>无法为您输入回答：回答已放到剪贴板上，请用 Ctrl+V 粘贴</translation>
    </message>
    <message>
        <source>No AI model is available</source>
        <translation>没有可用的 AI 模型</translation>
    </message>
    <message>
        <source>The model gave an empty answer</source>
        <translation>模型给出了空的回答</translation>
    </message>
    <message>
        <source>The AI services are not available</source>
        <translation>AI 服务不可用</translation>
    </message>
    <message>
        <source>Dictation is not available</source>
        <translation>听写不可用</translation>
    </message>
    <message>
        <source>No API credentials: log in, or add a provider key in Settings</source>
        <translation>没有 API 凭据：请登录，或在设置中添加提供商密钥</translation>
    </message>
    <message>
        <source>The AI services are not ready yet</source>
        <translation>AI 服务尚未就绪</translation>
    </message>
    <message>
        <source>The text is empty or longer than 10000 characters, or no agent is selected</source>
        <translation>文字为空或超过 10000 个字符，或未选择智能体</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>The model&apos;s answer could not be read</source>
        <translation>无法读取模型的回答</translation>
    </message>
    <message>
        <source>The model did not answer in time</source>
        <translation>模型未能及时回答</translation>
    </message>
    <message>
        <source>The provider&apos;s content filter withheld the answer</source>
        <translation>提供商的内容过滤器拦截了回答</translation>
    </message>
    <message>
        <source>The answer was cut off: the model reached its length limit.</source>
        <translation>回答被截断：模型达到了长度上限。</translation>
    </message>
    <message>
        <source>Global gateway credentials not configured</source>
        <translation>尚未配置全局网关凭据</translation>
    </message>
    <message>
        <source>The model could not be reached: HTTP %1</source>
        <translation>无法连接模型：HTTP %1</translation>
    </message>
    <message>
        <source>The model could not be reached: %1</source>
        <translation>无法连接模型：%1</translation>
    </message>
    <message>
        <source>The model broke off its answer: %1</source>
        <translation>模型中断了回答：%1</translation>
    </message>
    <message>
        <source>The model is not set up correctly: %1</source>
        <translation>模型设置不正确：%1</translation>
    </message>
    <message>
        <source>The model call failed: %1</source>
        <translation>模型调用失败：%1</translation>
    </message>
    <message>
        <source>Missing provider credentials: %1</source>
        <translation>缺少提供商凭据：%1</translation>
    </message>
    <message>
        <source>The speech server could not be reached: %1</source>
        <translation>无法连接语音服务器：%1</translation>
    </message>
    <message>
        <source>The speech server reported an error: %1</source>
        <translation>语音服务器报告了错误：%1</translation>
    </message>
    <message>
        <source>Dictation is off: the gateway %1 is not encrypted (http), and the key would travel in clear. Use an https gateway address.</source>
        <translation>听写已关闭：网关 %1 未加密（http），密钥会以明文传输。请使用 https 网关地址。</translation>
    </message>
    <message>
        <source>The speech server did not answer in time</source>
        <translation>语音服务器未能及时应答</translation>
    </message>
    <message>
        <source>Already recording</source>
        <translation>正在录音</translation>
    </message>
    <message>
        <source>Dictation could not start</source>
        <translation>无法开始听写</translation>
    </message>
    <message>
        <source>The connection to the speech server was lost</source>
        <translation>与语音服务器的连接已断开</translation>
    </message>
    <message>
        <source>Set an OpenAI key in Settings &gt; Provider Keys to dictate</source>
        <translation>要听写，请在“设置 &gt; 提供商密钥”中设置 OpenAI 密钥</translation>
    </message>
    <message>
        <source>No microphone was found</source>
        <translation>未找到麦克风</translation>
    </message>
    <message>
        <source>Dictation is turned off in Settings &gt; General</source>
        <translation>听写已在“设置 &gt; 常规”中关闭</translation>
    </message>
    <message>
        <source>The speech server did not send the text in time</source>
        <translation>语音服务器未能及时发送文字</translation>
    </message>
    <message>
        <source>%1 %2 cannot be used: it needs a modifier and a key (such as win+alt+v). Choose another in Settings &gt; %3.</source>
        <translation>%1 %2 无法使用：它需要一个修饰键和一个键（例如 win+alt+v）。请在“设置 &gt; %3”中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey %1 cannot be used: &quot;%2&quot; is not a modifier. Choose another in Settings &gt; Hotkeys.</source>
        <translation>热键 %1 无法使用：“%2”不是修饰键。请在“设置 &gt; 热键”中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey %1 cannot be used: &quot;%2&quot; is not a key name. Choose another in Settings &gt; Hotkeys.</source>
        <translation>热键 %1 无法使用：“%2”不是键名。请在“设置 &gt; 热键”中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey %1 cannot be used: it names no key. Choose another in Settings &gt; Hotkeys.</source>
        <translation>热键 %1 无法使用：它没有指定键。请在“设置 &gt; 热键”中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey %1 could not be registered.</source>
        <translation>无法注册热键 %1。</translation>
    </message>
    <message>
        <source>The hotkey %1 is used by both %2 and %3; %4 does not work. Choose another in Settings.</source>
        <translation>热键 %1 同时被%2和%3使用；%4不起作用。请在设置中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey setting of %1 (%2) is not a hotkey text; choose one in Settings &gt; Hotkeys.</source>
        <translation>%1 的热键设置（%2）不是热键文字；请在“设置 &gt; 热键”中选择一个。</translation>
    </message>
    <message>
        <source>Another application already uses %1; the hotkey does not work until that application releases it.</source>
        <translation>另一个应用程序已在使用 %1；在该应用程序释放它之前，此热键不起作用。</translation>
    </message>
    <message>
        <source>The keyboard layout has no key for %1; the hotkey does not work with this layout.</source>
        <translation>键盘布局中没有 %1 的键；此热键在该布局下不起作用。</translation>
    </message>
    <message>
        <source>the hotkey of agent %1</source>
        <translation>智能体 %1 的热键</translation>
    </message>
    <message>
        <source>The hotkey of agent %1</source>
        <translation>智能体 %1 的热键</translation>
    </message>
    <message>
        <source>the hotkey %1</source>
        <translation>热键 %1</translation>
    </message>
    <message>
        <source>The hotkey %1</source>
        <translation>热键 %1</translation>
    </message>
    <message>
        <source>the main hotkey</source>
        <translation>主热键</translation>
    </message>
    <message>
        <source>The main hotkey</source>
        <translation>主热键</translation>
    </message>
    <message>
        <source>the voice hotkey</source>
        <translation>语音热键</translation>
    </message>
    <message>
        <source>The voice hotkey</source>
        <translation>语音热键</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Agents</source>
        <translation>智能体</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::CredentialsErrorDialog</name>
    <message>
        <source>Find Servers</source>
        <translation>查找服务器</translation>
    </message>
    <message>
        <source>A llama.cpp server, Ollama, LM Studio or vLLM running here: nothing leaves your computer, no account or key is needed.</source>
        <translation>在本机运行的 llama.cpp 服务器、Ollama、LM Studio 或 vLLM：数据不会离开您的电脑，无需帐户或密钥。</translation>
    </message>
    <message>
        <source>Use a model server on this computer</source>
        <translation>使用本机上的模型服务器</translation>
    </message>
    <message>
        <source>Looking at %1 ...</source>
        <translation>正在查看 %1 ...</translation>
    </message>
    <message>
        <source>Look Again</source>
        <translation>重新查找</translation>
    </message>
    <message>
        <source>No model server answered at:
%1
Start your server, or enter its address on the Provider Keys page.</source>
        <translation>以下地址没有模型服务器应答：
%1
请启动您的服务器，或在“提供商密钥”页面输入其地址。</translation>
    </message>
    <message>
        <source>Found on this computer:</source>
        <translation>在本机找到：</translation>
    </message>
    <message>
        <source>%1 at %2
Models: %3</source>
        <translation>%1（%2）
模型：%3</translation>
    </message>
    <message>
        <source>Use %1</source>
        <translation>使用 %1</translation>
    </message>
    <message>
        <source>API Credentials Required</source>
        <translation>需要 API 凭据</translation>
    </message>
    <message>
        <source>No API credentials are configured. You need to either login to get gateway access or configure provider-specific API keys to use AI features.</source>
        <translation>尚未配置 API 凭据。要使用 AI 功能，您需要登录以获得网关访问权限，或配置各提供商的 API 密钥。</translation>
    </message>
    <message>
        <source>Missing Credentials:</source>
        <translation>缺少的凭据：</translation>
    </message>
    <message>
        <source>Choose an option:</source>
        <translation>请选择一种方式：</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Login for Gateway Access</source>
        <translation>登录以访问网关</translation>
    </message>
    <message>
        <source>Login to get unified gateway credentials that work with all AI models.</source>
        <translation>登录以获得适用于所有 AI 模型的统一网关凭据。</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>打开设置</translation>
    </message>
    <message>
        <source>Configure Provider Keys</source>
        <translation>配置提供商密钥</translation>
    </message>
    <message>
        <source>Configure API keys for specific providers (DeepSeek, OpenAI, etc.) in Settings.</source>
        <translation>在设置中为特定提供商（DeepSeek、OpenAI 等）配置 API 密钥。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::CustomProviderWidget</name>
    <message>
        <source>Name, e.g. Ollama</source>
        <translation>名称，例如 Ollama</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>启用</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Optional: only if the server asks for a key</source>
        <translation>可选：仅当服务器要求密钥时填写</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>地址：</translation>
    </message>
    <message>
        <source>API key:</source>
        <translation>API 密钥：</translation>
    </message>
    <message>
        <source>Models not asked for yet: they are fetched on Apply</source>
        <translation>尚未获取模型：将在应用时获取</translation>
    </message>
    <message>
        <source>The server offers no models</source>
        <translation>该服务器未提供模型</translation>
    </message>
    <message>
        <source>1 model found</source>
        <translation>找到 1 个模型</translation>
    </message>
    <message>
        <source>%1 models found</source>
        <translation>找到 %1 个模型</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::DirectRewrite</name>
    <message>
        <source>Rewriting…  Esc cancels</source>
        <translation>正在改写…  按 Esc 取消</translation>
    </message>
    <message>
        <source>Dorvella Tool working</source>
        <translation>Dorvella Tool 正在处理</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::GeneralSettingsPage</name>
    <message>
        <source>Detect automatically</source>
        <translation>自动检测</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英语</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>German</source>
        <translation>德语</translation>
    </message>
    <message>
        <source>French</source>
        <translation>法语</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>西班牙语</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>日语</translation>
    </message>
    <message>
        <source>Start with Windows</source>
        <translation>随 Windows 启动</translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation>登录时启动</translation>
    </message>
    <message>
        <source>Application Settings</source>
        <translation>应用程序设置</translation>
    </message>
    <message>
        <source>Start the application when Windows starts (takes effect when applied)</source>
        <translation>Windows 启动时启动本程序（应用后生效）</translation>
    </message>
    <message>
        <source>Start the application when you log in (takes effect when applied)</source>
        <translation>登录时启动本程序（应用后生效）</translation>
    </message>
    <message>
        <source>Startup:</source>
        <translation>启动：</translation>
    </message>
    <message>
        <source>Minimize to system tray</source>
        <translation>最小化到系统托盘</translation>
    </message>
    <message>
        <source>Dorvella always runs from the system tray and its windows only hide; this setting is stored and changes nothing else</source>
        <translation>Dorvella 始终在系统托盘中运行，其窗口只会隐藏；此设置仅被保存，不改变其他行为</translation>
    </message>
    <message>
        <source>System Tray:</source>
        <translation>系统托盘：</translation>
    </message>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>The language of the windows, dialogs and the tray; System follows the system&apos;s</source>
        <translation>窗口、对话框和托盘的语言；“跟随系统”使用系统的语言</translation>
    </message>
    <message>
        <source>Interface language:</source>
        <translation>界面语言：</translation>
    </message>
    <message>
        <source>Voice Dictation</source>
        <translation>语音听写</translation>
    </message>
    <message>
        <source>Dictate into the floating window</source>
        <translation>向浮动窗口听写</translation>
    </message>
    <message>
        <source>The microphone button and the voice hotkey record speech and put the text into the input box</source>
        <translation>麦克风按钮和语音热键录制语音，并将文字放入输入框</translation>
    </message>
    <message>
        <source>Dictation:</source>
        <translation>听写：</translation>
    </message>
    <message>
        <source>Starts and stops a recording, and shows the window when it is hidden</source>
        <translation>开始和停止录音；窗口隐藏时将其显示</translation>
    </message>
    <message>
        <source>Voice hotkey:</source>
        <translation>语音热键：</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>语言：</translation>
    </message>
    <message>
        <source> s</source>
        <extracomment>seconds</extracomment>
        <translation> 秒</translation>
    </message>
    <message>
        <source>A recording ends by itself after this</source>
        <translation>录音在此时长后自动结束</translation>
    </message>
    <message>
        <source>Longest recording:</source>
        <translation>最长录音：</translation>
    </message>
    <message>
        <source>The start-at-login entry could not be changed</source>
        <translation>无法更改登录时启动的设置</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>网络</translation>
    </message>
    <message>
        <source>&quot;system&quot; follows the system&apos;s proxy settings, &quot;none&quot; connects directly, or an address such as http://proxy:3128 or socks5h://proxy:1080. Model servers on this computer are always reached directly.</source>
        <translation>“system”使用系统的代理设置，“none”直接连接，或填写地址，例如 http://proxy:3128 或 socks5h://proxy:1080。本机上的模型服务器始终直接连接。</translation>
    </message>
    <message>
        <source>Proxy:</source>
        <translation>代理：</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::ModularFloatingWindow</name>
    <message>
        <source>Dictate: click (or press %1) and speak</source>
        <translation>听写：点击（或按 %1）后说话</translation>
    </message>
    <message>
        <source>Connecting to the speech service; click to cancel</source>
        <translation>正在连接语音服务；点击取消</translation>
    </message>
    <message>
        <source>Recording; click to stop and insert the text (Esc cancels)</source>
        <translation>正在录音；点击停止并插入文字（按 Esc 取消）</translation>
    </message>
    <message>
        <source>Transcribing what you said; Esc cancels</source>
        <translation>正在转写您说的话；按 Esc 取消</translation>
    </message>
    <message>
        <source>%1
Click to try again</source>
        <translation>%1
点击重试</translation>
    </message>
    <message>
        <source>Listening… click ■ or press %1 to insert the text</source>
        <translation>正在聆听… 点击 ■ 或按 %1 插入文字</translation>
    </message>
    <message>
        <source>Processing with %1</source>
        <translation>正在用%1处理</translation>
    </message>
    <message>
        <source>Click here and type the text to translate</source>
        <translation>点击输入需要翻译的内容</translation>
    </message>
    <message>
        <source>Click to start dictation</source>
        <translation>点击开始语音输入</translation>
    </message>
    <message>
        <source>Clear content and return to initial state</source>
        <translation>清除内容并回到初始状态</translation>
    </message>
    <message>
        <source>Upload result (same as Enter key)</source>
        <translation>上传结果（与 Enter 键相同）</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::ProgramControls</name>
    <message>
        <source>Model:</source>
        <translation>模型：</translation>
    </message>
    <message>
        <source>The chat model the agents use</source>
        <translation>智能体使用的聊天模型</translation>
    </message>
    <message>
        <source>Exit Dorvella</source>
        <translation>退出 Dorvella</translation>
    </message>
    <message>
        <source>End the program (as the tray&apos;s Exit)</source>
        <translation>结束程序（与托盘菜单的“退出”相同）</translation>
    </message>
    <message>
        <source>No model has credentials</source>
        <translation>没有模型配置了凭据</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::ProviderKeysSettingsPage</name>
    <message>
        <source>Looking for the desktop keyring…</source>
        <translation>正在查找桌面密钥环…</translation>
    </message>
    <message>
        <source>Keys are stored in the desktop keyring (Secret Service), where your keyring manager shows them.</source>
        <translation>密钥保存在桌面密钥环（Secret Service）中，可在密钥环管理器中查看。</translation>
    </message>
    <message>
        <source>Keys are stored encrypted in the settings file, readable only by your user account.</source>
        <translation>密钥加密保存在设置文件中，只有您的用户帐户可以读取。</translation>
    </message>
    <message>
        <source>The desktop keyring refused the last key (locked, or the prompt was cancelled); keys are stored encrypted in the settings file.</source>
        <translation>桌面密钥环拒绝了上一个密钥（已锁定，或提示被取消）；密钥加密保存在设置文件中。</translation>
    </message>
    <message>
        <source>Your own model servers</source>
        <translation>您自己的模型服务器</translation>
    </message>
    <message>
        <source>A model server on this computer (llama.cpp, Ollama, LM Studio, vLLM) or any OpenAI-compatible service. Its models appear in the tray&apos;s Switch Model menu after Apply. Plain http:// is only allowed to this computer.</source>
        <translation>本机上的模型服务器（llama.cpp、Ollama、LM Studio、vLLM）或任何兼容 OpenAI 的服务。应用后，其模型会出现在托盘的“切换模型”菜单中。仅允许对本机使用普通 http://。</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Switched off: its models are not offered</source>
        <translation>已关闭：不提供其模型</translation>
    </message>
    <message>
        <source>A model server needs a name (address %1)</source>
        <translation>模型服务器需要一个名称（地址 %1）</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::SystemTray</name>
    <message>
        <source>Recent Answers</source>
        <translation>最近的回答</translation>
    </message>
    <message>
        <source>No answers yet</source>
        <translation>还没有回答</translation>
    </message>
    <message>
        <source>Switch Model</source>
        <translation>切换模型</translation>
    </message>
    <message>
        <source>Refresh Models</source>
        <translation>刷新模型</translation>
    </message>
    <message>
        <source>No models available - Check credentials</source>
        <translation>没有可用的模型 - 请检查凭据</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>No description available</source>
        <translation>没有描述</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Current: %1</source>
        <translation>当前：%1</translation>
    </message>
    <message>
        <source>Model Switched</source>
        <translation>模型已切换</translation>
    </message>
    <message>
        <source>Successfully switched to %1</source>
        <translation>已切换到 %1</translation>
    </message>
    <message>
        <source>Model Switch Failed</source>
        <translation>模型切换失败</translation>
    </message>
    <message>
        <source>Failed to switch to %1</source>
        <translation>无法切换到 %1</translation>
    </message>
    <message>
        <source>Model Switch Error</source>
        <translation>模型切换出错</translation>
    </message>
    <message>
        <source>Error switching model: %1</source>
        <translation>切换模型时出错：%1</translation>
    </message>
    <message>
        <source>Show Floating Window</source>
        <translation>显示浮动窗口</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>设置...</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Login Ignored</source>
        <translation>已忽略登录</translation>
    </message>
    <message>
        <source>A browser login was ignored because it was not started from Dorvella Tool. To log in, open Settings... &gt; Authentication and click Login.</source>
        <translation>一次浏览器登录已被忽略，因为它不是从 Dorvella Tool 发起的。要登录，请打开“设置... &gt; 身份验证”并点击“登录”。</translation>
    </message>
</context>
</TS>
