'use strict';
(() => {
  // Build settings, filled in by the page generator.
  const SERVICE_SITE = {{SERVICE_SITE}};
  const DEFAULT_PASS = {{DEFAULT_PASS}};
  const APP_VERSION = {{VERSION_LITERAL}};

  const POLL_MS = 1400;
  const DEMO_POLL_MS = 1000;
  // A poll that has not answered by then counts as failed: without a limit
  // one stalled answer would end polling for good.
  const POLL_LIMIT_MS = 5000;
  const LOWQ = 200;
  const EVENT_TRIES = 2;
  const EVENT_WINDOW_MS = 750;
  const EVENT_TRY_MS = 400;
  const EXIT_EVENT_MS = 750;
  const GATEWAY_SUGGEST_MS = 120000;
  const LOW_MB_PER_MINUTE = 30;
  const DEMO_PLAN_MB = 61440;

  // ---------------------------------------------------------------- tables

  const SCREEN_NAME = {
    'off': 'off',
    'starting': 'starting',
    'wait': 'wait_device',
    'on': 'connected',
    'low': 'low_quota',
    'exhausted': 'exhausted',
    'error': 'error',
    'fallback': 'fallback',
    'gateway-confirm': 'gateway_confirm',
    'gateway-setup': 'gateway_setup',
    'gateway-connected': 'gateway_connected',
  };

  const HOTSPOT_STEPS = [
    {label: '启动加速引擎', steps: ['dataplane', 'fetch_config']},
    {label: '创建专用网络通道', steps: ['tun_up', 'node_ready']},
    {label: '开启 WiFi 热点', steps: ['modern_hotspot_start', 'hotspot_start', 'hotspot_adapter_wait', 'legacy_hotspot_preflight']},
    {label: '把加速网络共享给热点', steps: ['bypass_setup', 'ics_bind', 'dhcp_preflight', 'dhcp_start', 'connected']},
  ];
  const GATEWAY_STEPS = [
    {label: '检测当前局域网', steps: ['gateway_recovery', 'gateway_tun_preflight', 'gateway_preflight']},
    {label: '准备安全直连路由', steps: ['fetch_config', 'gateway_physical_routes', 'gateway_prepare_pins']},
    {label: '启动加速网络通道', steps: ['dataplane', 'tun_up']},
    {label: '开启并验证电脑转发', steps: ['gateway_forwarding', 'node_ready', 'gateway_ready_for_setup']},
  ];

  const RECHARGE_CONTEXT = {
    'off': 'off_footer',
    'wait': 'wait_footer',
    'on': 'connected_footer',
    'low': 'low_quota',
    'exhausted': 'exhausted',
  };

  const MODE_LABEL = {auto: '自动 · 热点优先', hotspot: 'WiFi 热点', gateway: '非热点模式'};
  const OFF_LEAD = {
    gateway: '电脑和设备连接同一个路由器<br><b>不开热点，也能走加速通道</b>',
    hotspot: '点一下，这台电脑就会变成<br><b>头显专用的加速 WiFi</b>',
    auto: '点一下，优先创建<br><b>头显专用的加速 WiFi</b>',
  };

  // Canonical failures: code, class, retryable, next action, message key.
  const FAILURE_ROWS = [
    ['no_wifi_hardware', 'incompatible', 0, 'contact_support', 'no_wifi_hardware'],
    ['wlan_service_stopped', 'user_fixable', 1, 'start_wlan', 'wlan_service_stopped'],
    ['wifi_adapter_disabled', 'user_fixable', 1, 'enable_adapter', 'wifi_adapter_disabled'],
    ['wifi_driver_error', 'user_fixable', 1, 'update_driver', 'wifi_driver_error'],
    ['hotspot_driver_unsupported', 'incompatible', 0, 'update_driver', 'hotspot_driver_unsupported'],
    ['windows_unsupported', 'incompatible', 0, 'open_help', 'windows_unsupported'],
    ['local_policy_blocked', 'local_policy', 1, 'recheck', 'local_policy_blocked'],
    ['band_unsupported', 'incompatible', 0, 'retry_24g', 'band_unsupported'],
    ['wifi_adapter_initializing', 'transient', 1, 'recheck', 'wifi_adapter_initializing'],
    ['hotspot_start_transient', 'transient', 1, 'recheck', 'hotspot_start_transient'],
    ['no_usable_node', 'server', 1, 'recheck', 'no_usable_node'],
    ['quota_exhausted', 'payment', 0, 'recharge', 'quota_exhausted'],
    ['legacy_wlan_service_unavailable', 'user_fixable', 1, 'start_wlan', 'wlan_service_stopped'],
    ['legacy_no_physical_wlan', 'incompatible', 0, 'contact_support', 'legacy_no_physical_wlan'],
    ['legacy_no_wlan_interface', 'user_fixable', 1, 'enable_adapter', 'wifi_adapter_disabled'],
    ['legacy_hosted_network_unsupported', 'incompatible', 0, 'update_driver', 'legacy_hosted_network_unsupported'],
    ['legacy_hosted_network_probe_failed', 'transient', 1, 'recheck', 'hotspot_start_transient'],
    ['config_fetch_failed', 'server', 1, 'recheck', 'fetch_config'],
    ['core_start_failed', 'local_policy', 1, 'recheck', 'engine_local'],
    ['tun_start_failed', 'local_policy', 1, 'recheck', 'tun_up'],
    ['connectivity_failed', 'server', 1, 'recheck', 'connectivity_failed'],
    ['hotspot_start_failed', 'user_fixable', 1, 'recheck', 'hotspot_start'],
    ['ics_bind_failed', 'local_policy', 1, 'recheck', 'ics_bind'],
    ['dhcp_preflight_failed', 'local_policy', 1, 'recheck', 'dhcp_failed'],
    ['dhcp_start_failed', 'local_policy', 1, 'recheck', 'dhcp_failed'],
    ['gateway_adapter_unsupported', 'incompatible', 0, 'open_help', 'gateway_adapter_unsupported'],
    ['gateway_admin_required', 'user_fixable', 1, 'recheck', 'gateway_admin_required'],
    ['gateway_no_default_route', 'user_fixable', 1, 'recheck', 'gateway_no_default_route'],
    ['gateway_no_private_ipv4', 'incompatible', 0, 'open_help', 'gateway_no_private_ipv4'],
    ['gateway_prefix_unsupported', 'incompatible', 0, 'open_help', 'gateway_prefix_unsupported'],
    ['gateway_network_profile_unavailable', 'user_fixable', 1, 'recheck', 'gateway_network_profile_unavailable'],
    ['gateway_enterprise_network_unsupported', 'incompatible', 0, 'open_help', 'gateway_enterprise_network_unsupported'],
    ['gateway_ipv6_bypass_risk', 'local_policy', 1, 'recheck', 'gateway_ipv6_bypass_risk'],
    ['gateway_candidate_probe_failed', 'transient', 1, 'recheck', 'gateway_candidate_probe_failed'],
    ['gateway_ownership_journal', 'local_policy', 1, 'recheck', 'gateway_ownership_journal'],
    ['gateway_forwarding_setup', 'local_policy', 1, 'recheck', 'gateway_forwarding_setup'],
    ['gateway_forwarding_verify', 'local_policy', 1, 'recheck', 'gateway_forwarding_verify'],
    ['gateway_cleanup_failed', 'local_policy', 0, 'contact_support', 'gateway_cleanup_failed'],
    ['physical_underlay_unavailable', 'user_fixable', 1, 'recheck', 'local_policy_blocked'],
    ['foreign_tun_inactive', 'local_policy', 1, 'recheck', 'local_policy_blocked'],
    ['foreign_tun_present', 'local_policy', 1, 'recheck', 'local_policy_blocked'],
    ['foreign_tun_route_takeover', 'local_policy', 1, 'recheck', 'local_policy_blocked'],
    ['foreign_tun_subnet_overlap', 'local_policy', 1, 'recheck', 'local_policy_blocked'],
    ['foreign_tun_wfp_policy', 'local_policy', 1, 'recheck', 'local_policy_blocked'],
    ['foreign_tun_owner_unknown', 'local_policy', 1, 'recheck', 'local_policy_blocked'],
    ['foreign_tun_stop_denied', 'local_policy', 0, 'contact_support', 'local_policy_blocked'],
    ['foreign_tun_postcheck_failed', 'local_policy', 0, 'contact_support', 'local_policy_blocked'],
    ['modern_wifi_adapter_problem', 'user_fixable', 0, 'open_device_manager', 'modern_wifi_adapter_problem'],
    ['offline_recovery', 'local_policy', 0, 'reset_state', 'offline_recovery'],
    ['unknown', 'user_fixable', 1, 'recheck', 'unknown'],
  ];
  const FAILURE_CODES = FAILURE_ROWS.map((r) => r[0]);
  const FAILURE_META = table(FAILURE_ROWS.map((r) => [r[0], {failureClass: r[1], retryable: r[2], nextAction: r[3]}]));
  const FAILURE_MESSAGE_KEY = table(FAILURE_ROWS.map((r) => [r[0], r[4]]));

  // A raw code or step that is not canonical itself.
  const FAILURE_ALIAS = table(Object.entries({
    port_conflict: 'local_policy_blocked',
    tun_conflict: 'local_policy_blocked',
    offline_recovery_reset: 'offline_recovery',
    offline_recovery_reset_failed: 'offline_recovery',
    wifi_off: 'wifi_adapter_disabled',
    bluetooth_off: 'wifi_adapter_disabled',
    mobile_broadband_off: 'wifi_adapter_disabled',
    operation_in_progress: 'hotspot_start_transient',
    band_interference: 'hotspot_start_transient',
    entitlement_timeout: 'hotspot_start_transient',
    network_limited: 'hotspot_start_transient',
    winrt_status_unknown: 'hotspot_start_transient',
    status_unavailable: 'hotspot_start_transient',
    foreign_hotspot: 'local_policy_blocked',
    entitlement_required: 'local_policy_blocked',
    radio_restriction: 'local_policy_blocked',
    wifi_adapter_not_found: 'modern_wifi_adapter_problem',
    profile_not_found: 'modern_wifi_adapter_problem',
    wifi_adapter_ambiguous: 'modern_wifi_adapter_problem',
    profile_ambiguous: 'modern_wifi_adapter_problem',
    tun_not_ready: 'wifi_adapter_initializing',
    tun_readiness_failed: 'wifi_adapter_initializing',
    capability_disabled: 'hotspot_driver_unsupported',
    capability_unavailable: 'hotspot_driver_unsupported',
    fetch_config: 'config_fetch_failed',
    fetch_error: 'config_fetch_failed',
    config_fetch: 'config_fetch_failed',
    engine_local: 'core_start_failed',
    dataplane: 'core_start_failed',
    core_start: 'core_start_failed',
    tun_up: 'tun_start_failed',
    connectivity: 'connectivity_failed',
    hotspot_start: 'hotspot_start_failed',
    modern_hotspot_start: 'hotspot_start_failed',
    legacy_hotspot_preflight: 'hotspot_start_failed',
    ics_bind: 'ics_bind_failed',
    dhcp_preflight: 'dhcp_preflight_failed',
    dhcp_start: 'dhcp_start_failed',
  }));

  // Messages: title, diagnosis, three fix steps. Diagnosis and steps are
  // fixed markup; nothing from a status record goes in here.
  const ERR = table(Object.entries({
    fetch_config: ['连不上加速服务器', '这台电脑<b>当前上不了网</b>，先恢复电脑自己的网络：', '先确认这台电脑能正常打开网页', '检查网线/路由器，或换个能上网的网络', '点下面的按钮，再试一次'],
    engine_local: ['加速引擎启动失败', '加速引擎没能起来，多为<b>本机环境问题</b>，照下面处理：', '以管理员身份重新打开本应用', '关闭电脑上的安全/杀毒软件后再试一次', '若仍不行，重启助手或重启电脑'],
    tun_up: ['网络通道没建起来', '多半是<b>安全软件拦了虚拟网卡</b>，照下面三步：', '关闭或退出电脑上的安全/杀毒软件', '以管理员身份重新打开本应用', '点下面的按钮，再试一次'],
    hotspot_start: ['热点没能开起来', '多半是电脑的<b>无线功能被关掉了</b>，照下面三步就能修好：', '点屏幕右下角网络图标，确认「WLAN」是打开的', '有些笔记本键盘有飞行模式键（小飞机图标），确认没按到', '点下面的按钮，再试一次'],
    ics_bind: ['网络共享没绑上', '多半是<b>系统自带的「移动热点」占用了</b>，照下面三步：', '打开 设置 → 网络和 Internet → 移动热点，把它<b>关掉</b>', '确认没有其他共享网络的软件在运行', '点下面的按钮，再试一次'],
    no_wifi_hardware: ['没有检测到无线网卡', '这台电脑当前没有可用的<b>无线网卡</b>，重复尝试不会解决：', '确认电脑确实装有无线网卡', '若使用 USB 无线网卡，请重新插拔并安装官方驱动', '仍未识别时请联系支持确认兼容方案'],
    legacy_no_physical_wlan: ['没有检测到无线网卡', '这台电脑当前没有可用的<b>无线网卡</b>，重复尝试不会解决：', '确认电脑确实装有无线网卡', '若使用 USB 无线网卡，请重新插拔并安装官方驱动', '仍未识别时请联系支持确认兼容方案'],
    windows_unsupported: ['当前 Windows 版本不支持', '当前系统版本不满足热点运行条件，<b>重复尝试不会改变结果</b>：', '先完成 Windows 系统更新', '重启电脑后重新打开助手', '仍不支持时请联系支持'],
    hotspot_driver_unsupported: ['无线网卡驱动不支持热点', '当前无线驱动没有提供所需的<b>热点能力</b>，重复尝试不会解决：', '安装电脑厂商提供的最新无线网卡驱动', '更新后重启电脑', '仍不支持时请联系支持'],
    legacy_hosted_network_unsupported: ['无线网卡驱动不支持热点', '当前无线驱动没有提供所需的<b>热点能力</b>，重复尝试不会解决：', '安装电脑厂商提供的最新无线网卡驱动', '更新后重启电脑', '仍不支持时请联系支持'],
    band_unsupported: ['当前无线频段不受支持', '这块无线网卡不能使用当前频段创建热点，<b>直接重试不会改变结果</b>：', '查看 2.4 GHz 设置方法', '按指引调整无线设置', '设置完成后重新打开助手'],
    wlan_service_stopped: ['Windows 无线服务没有运行', '创建热点需要的 <b>WLAN AutoConfig 服务已停止</b>：', '打开 Windows「服务」，找到 WLAN AutoConfig', '将启动类型设为「自动」并启动服务', '回到这里重新检测'],
    wifi_adapter_disabled: ['无线网卡当前不可用', '系统没有枚举到可用的无线接口，可能是<b>网卡被禁用或仍在恢复</b>：', '打开设备管理器，确认无线网卡已启用', '关闭飞行模式并确认 WLAN 已打开', '回到这里重新检测'],
    wifi_driver_error: ['无线网卡驱动有问题', 'Windows 报告无线设备或驱动异常，直接重复尝试通常无效：', '在设备管理器查看无线网卡的问题状态', '安装电脑厂商提供的最新无线驱动', '重启电脑后重新检测'],
    modern_wifi_adapter_problem: ['无线网卡需要检查', 'Windows 没有找到唯一、可用的<b>无线网卡或热点配置</b>，直接重试不会改变结果：', '打开设备管理器，确认无线网卡已启用且没有黄色感叹号', '安装电脑厂商提供的最新无线网卡驱动，然后重启电脑', '修复后回到 Dove 助手重新检测'],
    local_policy_blocked: ['本机策略阻止了加速网络', '安全软件、企业策略或另一个网络工具可能占用了所需能力：', '退出其他热点、代理、VPN 或网络共享工具', '以管理员身份重新打开本应用', '企业电脑请联系管理员确认网络策略'],
    offline_recovery: ['需要清除上次网络状态', '上次退出留下的 Dove 助手网络状态没有完整恢复，为避免叠加修改，本次已<b>安全停止启动</b>：', '点击下方按钮，清除 Dove 助手自己的上次状态', '助手不会关闭第三方网络共享或改动其他软件的设置', '清除完成后会自动重新检测并启动'],
    wifi_adapter_initializing: ['无线网卡还在初始化', 'Windows 暂时还没有准备好无线接口，这是可恢复的瞬态状态：', '等待几秒，让系统完成网卡初始化', '确认 WLAN 已打开且飞行模式已关闭', '点击下面的按钮重新检测'],
    hotspot_start_transient: ['Windows 热点暂时没准备好', '热点启动遇到瞬态错误，应用已停止无界重试：', '等待几秒让 Windows 释放热点资源', '确认系统「移动热点」没有被其他程序占用', '点击下面的按钮重新检测'],
    no_usable_node: ['暂时没有可用的加速线路', '电脑网络或服务端线路当前没有通过可用性检测：', '先确认这台电脑能正常打开网页', '稍等片刻后重新检测线路', '持续失败时联系支持并提供错误参考码'],
    quota_exhausted: ['可用流量已经用完', '技术连接没有坏，充值到账后才能继续使用：', '点击下面的按钮进入充值页面', '完成支付后回到应用等待额度刷新', '若已支付仍未恢复，请联系支持'],
    connectivity_failed: ['加速线路连通性检查失败', '加速引擎已启动，但当前线路没有通过 HTTP/UDP 连通性验证：', '先确认电脑自身网络正常', '稍等片刻后重新检测可用线路', '持续失败时联系支持并提供错误参考码'],
    dhcp_failed: ['热点地址服务没有启动', '设备获取热点地址所需的本地服务被占用或启动失败：', '关闭其他热点、网络共享或虚拟机网络工具', '以管理员身份重新打开本应用', '仍失败时重启电脑后重新检测'],
    gateway_adapter_unsupported: ['当前网络不适合非热点模式', '没有找到唯一、可信的<b>物理有线或 Wi‑Fi 出口</b>：', '让电脑连接家庭路由器的 Wi‑Fi 或网线', '暂时断开 VPN、虚拟网卡或手机共享网络', '回到热点方式，或换一个可信局域网'],
    gateway_admin_required: ['需要管理员权限', '非热点模式需要修改电脑的<b>本机转发设置</b>：', '停止当前操作并退出应用', '右键应用，选择「以管理员身份运行」', '重新选择非热点模式并检测网络'],
    gateway_no_default_route: ['电脑当前没有可用网络出口', '没有找到能访问互联网的<b>默认路由</b>：', '先确认这台电脑能正常打开网页', '重新连接路由器 Wi‑Fi 或网线', '网络恢复后重新检测'],
    gateway_no_private_ipv4: ['当前局域网地址不受支持', '非热点模式第一版只支持<b>可信私有 IPv4 局域网</b>：', '连接家庭或可信路由器网络', '不要使用公网直连、跨网段或隔离网络', '也可以返回使用 WiFi 热点'],
    gateway_prefix_unsupported: ['当前子网无法安全分配设备地址', '当前网络的<b>地址范围太小或前缀异常</b>：', '换一个普通家庭路由器网络', '避免 /30 等没有可用设备地址的子网', '也可以返回使用 WiFi 热点'],
    gateway_network_profile_unavailable: ['无法确认当前 Windows 网络类型', '系统没有返回所选物理网卡的<b>可信网络配置文件</b>，因此本次没有修改网络：', '确认 Windows 已识别当前 Wi‑Fi 或有线网络', '断开再重新连接该网络', '回到这里重新检测，或使用 WiFi 热点'],
    gateway_enterprise_network_unsupported: ['当前企业域网络不支持非热点模式', 'Windows 将当前连接识别为<b>企业域网络</b>，第一版不会在这类受管网络上开启转发：', '不要尝试绕过公司或学校的网络策略', '改用自己的可信家庭路由器网络', '也可以返回使用 WiFi 热点'],
    gateway_ipv6_bypass_risk: ['检测到 IPv6 可能绕过加速', '为避免设备流量从 IPv6 <b>绕过当前加速通道</b>，本次已安全停止：', '有无线网卡时请返回并继续使用 WiFi 热点', '或把电脑和设备换到不下发 IPv6 的可信网络', '仅有线电脑请联系支持；助手不会禁用 IPv6 或修改防火墙'],
    gateway_candidate_probe_failed: ['没有找到安全的设备 IP', '候选地址可能已占用，或局域网暂时<b>无法完成冲突探测</b>：', '等待几秒后重新检测网络', '确认路由器和电脑连接稳定', '持续失败时换一个局域网'],
    gateway_ownership_journal: ['上次网络状态还没有恢复完成', '为避免覆盖其他网络设置，应用已<b>阻止叠加新修改</b>：', '先重启 Dove 助手，让它完成自动恢复', '仍失败时重启电脑后再打开', '不要同时运行其他代理或网络共享工具'],
    gateway_forwarding_setup: ['电脑转发没有开启成功', 'Windows 没能完成非热点模式所需的<b>精确 IPv4 转发</b>：', '确认应用以管理员身份运行', '退出 VPN、虚拟机和其他网络共享工具', '重新检测；仍失败时联系支持'],
    gateway_forwarding_verify: ['电脑转发验证没有通过', '设置已尝试，但复核结果不满足安全条件，应用已<b>回滚本次修改</b>：', '重启应用后重新检测', '暂时退出安全软件和其他网络工具', '持续失败时联系支持'],
    gateway_cleanup_failed: ['网络状态恢复未完成', '应用没有拿到完整恢复证明，为避免叠加修改已<b>停止后续启动</b>：', '先关闭并重新打开 Dove 助手', '仍失败时重启电脑', '联系支持并提供页面上的错误参考码'],
    unknown: ['操作没有完成', '助手暂时没有拿到可安全展示的具体原因：', '关闭后重新打开 Dove 助手', '仍失败时重启电脑再试一次', '联系支持并提供页面上的错误参考码'],
  }));

  // The failure action button: label when it retries, label when it may not.
  const NEXT_ACTION_UI = table(Object.entries({
    start_wlan: ['WLAN 服务已启动，重新检测', '查看 WLAN 服务处理方法'],
    enable_adapter: ['无线网卡已启用，重新检测', '查看无线网卡启用方法'],
    open_device_manager: ['设备管理器已处理，重新检测', '查看设备管理器处理方法'],
    update_driver: ['驱动已更新，重新检测', '查看驱动更新方法'],
    retry_24g: ['已切换 2.4 GHz，重新检测', '查看 2.4 GHz 设置方法'],
    recheck: ['重新检测', '查看解决方法'],
    open_help: [null, '查看解决方法'],
    contact_support: [null, '联系支持'],
    recharge: [null, '去充值'],
    reset_state: [null, '清除上次状态并重试'],
  }));

  const GATEWAY_STEP_DETAIL = {
    phone: {
      1: ['第 1 步：连接电脑当前使用的 Wi‑Fi', '在头显或手机的 Wi‑Fi 列表中，选择与这台电脑相同的路由器网络；连接成功后再查看第 2 步。'],
      2: ['第 2 步：打开静态 IP 设置', '打开当前 Wi‑Fi 详情/修改网络，将 IP 设置从 DHCP 改成“静态”。'],
      3: ['第 3 步：填写参数并保存', '按下方四项逐一填写，手机里子网掩码填“子网掩码”，路由器填“路由器”。保存后保持设备连在这个 Wi‑Fi，再回到电脑点击“我已设置，检测设备”。'],
    },
    headset: {
      1: ['第 1 步：连接电脑当前使用的 Wi‑Fi', '在头显或手机的 Wi‑Fi 列表中，选择与这台电脑相同的路由器网络；连接成功后再查看第 2 步。'],
      2: ['第 2 步：打开静态 IP 设置', '打开当前 Wi‑Fi 高级设置，改成静态 IP。'],
      3: ['第 3 步：填写参数并保存', '按下方四项逐一填写，头显里前缀长度填“前缀长度”，网关填“网关”。保存后保持设备连在这个 Wi‑Fi，再回到电脑点击“我已设置，检测设备”。'],
    },
  };

  // The UI event schema the control API checks, copied so that the page
  // refuses an event before it sends it. A string names a set below, an
  // array is an integer range, "failure_code" is one of FAILURE_CODES.
  const UI_SETS = {
    screen: ['off', 'starting', 'wait_device', 'connected', 'low_quota', 'exhausted', 'error', 'support', 'fallback', 'gateway_confirm', 'gateway_setup', 'gateway_connected'],
    left_bucket: ['zero', 'lt_50mb', '50_100mb', '100_400mb', '400mb_1gb', 'gte_1gb', 'unknown'],
    recharge_context: ['off_footer', 'wait_footer', 'connected_footer', 'low_quota', 'exhausted', 'recovery_failed'],
    uptime_bucket: ['lt_1m', '1_5m', '5_30m', '30_120m', 'gte_120m', 'unknown'],
    launch_reason: ['user', 'autostart', 'upgrade', 'recovery', 'unknown'],
    terminal_stage: ['none', 'compatibility_preflight', 'wifi_failed', 'wifi_cancelled', 'wifi_ready', 'device_joined', 'device_traffic', 'quota_exhausted', 'unknown'],
    failure_class: ['transient', 'user_fixable', 'incompatible', 'local_policy', 'server', 'payment'],
    next_action: ['start_wlan', 'enable_adapter', 'open_device_manager', 'update_driver', 'retry_24g', 'recheck', 'open_help', 'contact_support', 'recharge', 'reset_state'],
    connection_mode: ['auto', 'hotspot', 'gateway'],
    mode_source: ['chooser', 'fallback', 'wait_timeout'],
    gateway_setup_source: ['start', 'add_device'],
    gateway_setup_action: ['view_step', 'change_ip', 'detect', 'add_device'],
    evidence: ['l2', 'l3'],
  };
  const UI_EVENTS = {
    app_started: {required: {launch_reason: 'launch_reason'}},
    screen_viewed: {required: {screen: 'screen'}, optional: {previous_screen: 'screen'}},
    connect_clicked: {required: {screen: 'screen', left_bucket: 'left_bucket'}},
    retry_clicked: {required: {failure_code: 'failure_code', retry_index: [0, 100]}},
    connection_mode_selected: {required: {mode: 'connection_mode', source: 'mode_source'}},
    hotspot_retry_requested: {required: {retry_index: [1, 100]}},
    gateway_fallback_offered: {required: {reason_code: 'failure_code'}},
    gateway_fallback_accepted: {required: {reason_code: 'failure_code'}},
    gateway_setup_shown: {required: {source: 'gateway_setup_source'}},
    gateway_setup_action: {required: {action: 'gateway_setup_action', step: [1, 3]}},
    gateway_device_observed: {required: {device_count: [1, 64], evidence: 'evidence'}},
    recommended_action_clicked: {required: {action: 'next_action', failure_code: 'failure_code'}},
    support_clicked: {required: {screen: 'screen', failure_code: 'failure_code'}},
    recharge_cta_shown: {required: {context: 'recharge_context', left_bucket: 'left_bucket'}},
    recharge_clicked: {required: {context: 'recharge_context', left_bucket: 'left_bucket'}},
    disconnect_clicked: {required: {uptime_bucket: 'uptime_bucket', client_count: [0, 64]}},
    app_exited: {required: {last_screen: 'screen', terminal_stage: 'terminal_stage', uptime_bucket: 'uptime_bucket'}},
    failure_presented: {required: {screen: 'screen', failure_code: 'failure_code', failure_class: 'failure_class', retryable: [0, 1], next_action: 'next_action'}},
  };

  // -------------------------------------------------------------- helpers

  function table(entries) {
    const t = Object.create(null);
    for (const [k, v] of entries) t[k] = v;
    return t;
  }
  const has = (t, k) => typeof k === 'string' && Object.prototype.hasOwnProperty.call(t, k);
  const $ = (id) => document.getElementById(id);
  const all = (sel, root) => Array.from((root || document).querySelectorAll(sel));
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const obj = (v) => (isObj(v) ? v : {});
  const str = (v) => (typeof v === 'string' ? v : '');
  const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const toInt = (v) => {
    const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
    return Number.isFinite(n) ? Math.trunc(n) : 0;
  };
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const now = () => Date.now();
  const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const afterFrame = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  const setText = (el, text) => {
    if (el && el.textContent !== text) el.textContent = text;
  };

  function fmtVolume(mb) {
    if (mb === null || mb === undefined) return '—';
    if (mb >= 1024) return (mb / 1024).toFixed(1) + ' GB';
    return Math.round(mb) + ' MB';
  }
  function fmtRate(v) { return v < 100 ? v.toFixed(1) : v.toFixed(0); }
  const two = (n) => String(n).padStart(2, '0');
  function fmtClock(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    return two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  }

  function leftBucket(mb) {
    if (typeof mb !== 'number' || !Number.isFinite(mb)) return 'unknown';
    if (mb <= 0) return 'zero';
    if (mb < 50) return 'lt_50mb';
    if (mb < 100) return '50_100mb';
    if (mb < 400) return '100_400mb';
    if (mb < 1024) return '400mb_1gb';
    return 'gte_1gb';
  }
  function uptimeBucket(s) {
    if (typeof s !== 'number' || !Number.isFinite(s)) return 'unknown';
    s = Math.max(0, s);
    if (s < 60) return 'lt_1m';
    if (s < 300) return '1_5m';
    if (s < 1800) return '5_30m';
    if (s < 7200) return '30_120m';
    return 'gte_120m';
  }

  // -------------------------------------------------------------- start-up

  const fragment = new URLSearchParams(location.hash.replace(/^#/, ''));
  const TOKEN = fragment.get('token') || '';
  history.replaceState(history.state, '', location.pathname + location.search);
  const QUERY = new URLSearchParams(location.search);
  const DEMO = QUERY.has('demo') ? QUERY.get('demo') : null;

  document.addEventListener('contextmenu', (ev) => ev.preventDefault());

  for (const code of FAILURE_CODES) {
    if (!FAILURE_META[code] || !has(FAILURE_MESSAGE_KEY, code) || !has(ERR, FAILURE_MESSAGE_KEY[code])) {
      throw new Error('incomplete failure presentation contract');
    }
  }
  const CANONICAL = new Set(FAILURE_CODES);

  // ------------------------------------------------------------ page state

  let lastStatus = {};
  let curScreen = '';
  let busy = false;
  let selectedMode = 'auto';
  let pendingMode = 'auto';
  let startVisualMode = '';  // "gateway" or "hotspot" once a start was made here
  let retryingHotspot = false;
  let lastFailure = {code: 'unknown', failureClass: 'user_fixable', retryable: 1, nextAction: 'recheck'};
  let retryIndex = 0;
  let terminalStage = 'none';
  let hotspotEmptySince = null;
  let connectSince = null;
  let reportedFailure = null;
  let reportedFallback = null;
  let reportedObservation = null;
  let reportedRecharge = null;
  let offRechargeForm = false;
  let chooserOpen = false;
  let gatewayConfirmOpen = false;
  let gatewayEntrySource = 'manual';
  let gatewayConfigView = false;
  let gatewaySetupSource = 'start';
  let gatewayStep = 1;
  let gatewayDeviceType = 'phone';
  let exitRequested = false;
  let polling = false;

  // ------------------------------------------------------------ API client

  function tokenHeaders() { return {'X-VX-Control-Token': TOKEN}; }

  // One request. Resolves {ok, status, json} for any answer (json null when
  // the body is not JSON) and rejects on transport failure or time-out.
  async function call(method, path, body, opts) {
    opts = opts || {};
    if (DEMO !== null && !path.startsWith('/open') && path !== '/exit') return demo.call(path, body);
    const headers = tokenHeaders();
    const init = {method, headers, cache: 'no-store', credentials: 'same-origin', redirect: 'error'};
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = typeof body === 'string' ? body : JSON.stringify(body);
    }
    if (opts.keepalive) init.keepalive = true;
    let timer = null;
    if (opts.timeout) {
      const ctl = new AbortController();
      init.signal = ctl.signal;
      timer = setTimeout(() => ctl.abort(), opts.timeout);
    }
    try {
      const res = await fetch(path, init);
      const text = await res.text();
      let json = null;
      try { json = JSON.parse(text); } catch (e) { json = null; }
      return {ok: res.ok, status: res.status, json};
    } finally {
      if (timer !== null) clearTimeout(timer);
    }
  }

  function openLink(address) {
    call('POST', '/open?url=' + encodeURIComponent(address)).catch(() => {});
  }

  // ------------------------------------------------------------- UI events

  function ruleAccepts(rule, v) {
    if (Array.isArray(rule)) return typeof v === 'number' && Number.isInteger(v) && v >= rule[0] && v <= rule[1];
    if (rule === 'failure_code') return typeof v === 'string' && CANONICAL.has(v);
    return typeof v === 'string' && UI_SETS[rule].includes(v);
  }
  function validateUIEvent(name, attrs) {
    if (!has(UI_EVENTS, name)) return 'unsupported UI event';
    if (!isObj(attrs) || Object.getPrototypeOf(attrs) !== Object.prototype) return 'attributes must be a plain object';
    const schema = UI_EVENTS[name];
    const required = schema.required || {};
    const optional = schema.optional || {};
    for (const key of Object.keys(required)) {
      if (!has(attrs, key) || !ruleAccepts(required[key], attrs[key])) return 'invalid required attribute ' + key;
    }
    for (const key of Object.keys(attrs)) {
      if (has(required, key)) continue;
      if (!has(optional, key) || !ruleAccepts(optional[key], attrs[key])) return 'invalid optional attribute ' + key;
    }
    return '';
  }
  function newEventId() {
    const bytes = new Uint8Array(32);
    if (window.crypto && typeof window.crypto.getRandomValues === 'function') {
      window.crypto.getRandomValues(bytes);
    } else {
      for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
    }
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  async function emitUIEvent(name, attrs) {
    if (DEMO !== null) return;
    const refusal = validateUIEvent(name, attrs);
    if (refusal) throw new Error(refusal);
    const body = JSON.stringify({event_id: newEventId(), event_name: name, attributes: attrs});
    const started = now();
    for (let i = 0; i < EVENT_TRIES; i++) {
      const left = EVENT_WINDOW_MS - (now() - started);
      if (left <= 0) break;
      try {
        const r = await call('POST', '/ui-event', body, {timeout: Math.min(EVENT_TRY_MS, left)});
        if (r.ok) return;
      } catch (e) {
        // the next try, while time is left
      }
    }
    throw new Error('UI event not delivered');
  }
  function fireUIEvent(name, attrs) { emitUIEvent(name, attrs).catch(() => {}); }
  // Awaited events precede their operation; their failure does not stop it.
  function awaitUIEvent(name, attrs) { return emitUIEvent(name, attrs).catch(() => {}); }

  // ------------------------------------------------------------- derived

  function stateOf(rec) { return str(rec.state) || 'off'; }
  function activeModeOf(rec) {
    const m = str(rec.active_mode);
    if (m) return m;
    return startVisualMode === 'gateway' ? 'gateway' : 'hotspot';
  }
  function leftOf(rec) { return finite(obj(rec.engine).left_mb); }
  function clientsOf(rec) { return toInt(rec.clients); }
  function uptimeOf(rec) { return finite(obj(rec.engine).uptime_s); }
  function gatewaySetupOf(rec) { return obj(rec.gateway_setup); }

  function rechargeAddress(rec) {
    const id = str(rec.machine_id).trim();
    return id ? SERVICE_SITE + '/traffic/index?mchid=' + encodeURIComponent(id) : SERVICE_SITE;
  }

  // ------------------------------------------------------------- failures

  function failureInfo(raw, step) {
    let code = has(FAILURE_ALIAS, raw) ? FAILURE_ALIAS[raw] : str(raw);
    if (!CANONICAL.has(code)) code = has(FAILURE_ALIAS, step) ? FAILURE_ALIAS[step] : 'unknown';
    if (!CANONICAL.has(code)) code = 'unknown';
    const meta = FAILURE_META[code];
    return {code, failureClass: meta.failureClass, retryable: meta.retryable, nextAction: meta.nextAction};
  }

  function paintError(code) {
    if (!CANONICAL.has(code)) code = 'unknown';
    const msg = ERR[FAILURE_MESSAGE_KEY[code]];
    setText($('err-title'), msg[0]);
    $('err-diag').innerHTML = msg[1];
    all('#err-steps li').forEach((li, i) => { li.innerHTML = msg[2 + i]; });
    setText($('err-code'), code);
    configureFailureAction();
  }

  function configureFailureAction() {
    const btn = $('err-action');
    btn.removeAttribute('data-act');
    btn.removeAttribute('data-link');
    btn.removeAttribute('data-recharge');
    btn.removeAttribute('data-support');
    btn.removeAttribute('data-failure-link');
    const f = lastFailure;
    const labels = NEXT_ACTION_UI[f.nextAction];
    if (f.retryable === 1 && f.failureClass !== 'incompatible' && labels[0]) {
      setText(btn, labels[0]);
      btn.setAttribute('data-act', 'start');
      return;
    }
    setText(btn, labels[1]);
    if (f.nextAction === 'reset_state') {
      btn.setAttribute('data-act', 'reset');
      return;
    }
    btn.setAttribute('data-failure-link', '');
    if (f.nextAction === 'recharge') {
      btn.setAttribute('data-recharge', '');
      btn.setAttribute('data-link', rechargeAddress(lastStatus));
      return;
    }
    btn.setAttribute('data-link', SERVICE_SITE);
    if (f.nextAction === 'contact_support') btn.setAttribute('data-support', '');
  }

  function reportFailureOnce() {
    const key = retryIndex + '|' + lastFailure.code;
    if (key === reportedFailure) return;
    reportedFailure = key;
    const f = lastFailure;
    fireUIEvent('failure_presented', {
      screen: 'error', failure_code: f.code, failure_class: f.failureClass,
      retryable: f.retryable, next_action: f.nextAction,
    });
  }

  // A failure the status does not describe: a failed poll, a refused
  // disconnect, a request without an answer.
  function showUnknownFailure() {
    lastFailure = failureInfo('unknown', 'dataplane');
    paintError(lastFailure.code);
    terminalStage = 'wifi_failed';
    show('error');
    reportedRecharge = null;
    afterFrame(() => { if (curScreen === 'error') reportFailureOnce(); });
  }

  // ---------------------------------------------------------------- apply

  function apply(rec) {
    rec = isObj(rec) ? rec : {};
    lastStatus = rec;
    const recharge = rechargeAddress(rec);
    all('[data-recharge]').forEach((el) => el.setAttribute('data-link', recharge));
    if (typeof rec.version === 'string' && rec.version) setText($('ver'), 'v' + rec.version);

    const state = stateOf(rec);
    const clients = clientsOf(rec);
    const activeMode = activeModeOf(rec);
    const left = leftOf(rec);
    const used = finite(obj(rec.engine).used_mb);
    const total = left !== null && used !== null ? left + used : null;
    const low = state === 'on' && left !== null && left <= LOWQ;
    const exhausted = state === 'on' && left !== null && left <= 0;
    const waiting = state === 'on' && activeMode === 'hotspot' && clients === 0 && !low && !exhausted;
    if (waiting) {
      if (hotspotEmptySince === null) hotspotEmptySince = now();
    } else {
      hotspotEmptySince = null;
    }
    const fallback = obj(rec.fallback);
    const setup = gatewaySetupOf(rec);

    let screen;
    if (state === 'starting') {
      screen = 'starting';
      if (activeMode === 'gateway') startVisualMode = 'gateway';
    } else if (state === 'fallback_offer' || fallback.offered === true) {
      screen = 'fallback';
    } else if (state === 'error') {
      screen = 'error';
    } else if (state === 'exhausted') {
      screen = 'exhausted';
    } else if (state === 'on') {
      if (exhausted) screen = 'exhausted';
      else if (low) screen = 'low';
      else if (activeMode === 'gateway') screen = toInt(setup.device_count) > 0 && !gatewayConfigView ? 'gateway-connected' : 'gateway-setup';
      else screen = clients >= 1 ? 'on' : 'wait';
    } else {
      screen = 'off';
    }

    if (gatewayConfirmOpen) {
      const keep = !['starting', 'on', 'error', 'exhausted'].includes(state) ||
          (gatewayEntrySource === 'wait_timeout' && waiting);
      if (keep) screen = 'gateway-confirm';
      else gatewayConfirmOpen = false;
    }

    if (screen === 'error') {
      lastFailure = failureInfo(str(rec.error_code), str(rec.step));
      paintError(lastFailure.code);
    } else if (screen === 'fallback') {
      lastFailure = failureInfo(str(rec.error_code) || str(fallback.reason_code) || 'hotspot_start_failed', str(rec.step));
      paintFallback();
    }
    switch (screen) {
      case 'error': case 'fallback': terminalStage = 'wifi_failed'; break;
      case 'gateway-connected': terminalStage = setup.l3_verified === true ? 'device_traffic' : 'device_joined'; break;
      case 'gateway-setup': case 'on': case 'wait': case 'low': terminalStage = 'wifi_ready'; break;
      case 'exhausted': terminalStage = 'quota_exhausted'; break;
      case 'starting': terminalStage = 'compatibility_preflight'; break;
      default: break;
    }

    if (screen === 'gateway-setup') showGatewaySetup();
    else show(screen);
    if (screen === 'error') {
      afterFrame(() => { if (curScreen === 'error') reportFailureOnce(); });
    } else if (screen === 'fallback') {
      const key = retryIndex + '|' + lastFailure.code;
      const code = lastFailure.code;
      afterFrame(() => {
        if (curScreen !== 'fallback' || key === reportedFallback) return;
        reportedFallback = key;
        fireUIEvent('gateway_fallback_offered', {reason_code: code});
      });
    } else if (screen === 'gateway-connected') {
      const count = toInt(setup.device_count);
      const evidence = setup.l3_verified === true ? 'l3' : 'l2';
      afterFrame(() => {
        const key = count + '|' + evidence;
        if (curScreen !== 'gateway-connected' || count <= 0 || key === reportedObservation) return;
        reportedObservation = key;
        fireUIEvent('gateway_device_observed', {device_count: clamp(count, 1, 64), evidence});
      });
    }

    const leftText = fmtVolume(left);
    all('[data-f="left"]').forEach((el) => setText(el, leftText));
    const ssid = str(rec.ssid) || 'quest';
    all('[data-f="ssid"]').forEach((el) => setText(el, ssid));
    const pass = str(rec.pass) || '—';
    all('[data-f="pass"]').forEach((el) => setText(el, pass));
    $('wait-suggest').hidden = !(waiting && now() - hotspotEmptySince >= GATEWAY_SUGGEST_MS);

    paintOff(left);
    reportRecharge(screen, left);
    if (activeMode === 'gateway') paintGatewaySetup(rec);

    if (screen === 'starting') paintSteps(str(rec.step));
    if (screen === 'on') paintOn(rec, left, total, clients);
    else forgetOnScreen();
    if (screen === 'low') paintLow(left, total);
    if ((screen === 'wait' || screen === 'on') && activeMode === 'hotspot') retryingHotspot = false;
  }

  // ----------------------------------------------------------------- show

  function show(name) {
    if (curScreen === name) return;
    for (const el of all('.screen')) el.hidden = el.getAttribute('data-screen') !== name;
    const previous = curScreen;
    curScreen = name;
    const attrs = {screen: productName(name)};
    if (previous) attrs.previous_screen = productName(previous);
    fireUIEvent('screen_viewed', attrs);
  }
  function productName(name) { return has(SCREEN_NAME, name) ? SCREEN_NAME[name] : 'support'; }

  // ------------------------------------------------------------- screens

  function paintSteps(step) {
    const gateway = startVisualMode === 'gateway' || str(lastStatus.active_mode) === 'gateway';
    const list = gateway ? GATEWAY_STEPS : HOTSPOT_STEPS;
    let index = list.findIndex((e) => e.steps.includes(step));
    if (index < 0) index = 0;
    const complete = step === 'connected' || step === 'gateway_ready_for_setup';
    const ol = $('start-steps');
    if (ol.children.length !== list.length || ol.getAttribute('data-list') !== (gateway ? 'gateway' : 'hotspot')) {
      ol.textContent = '';
      for (const e of list) {
        const li = document.createElement('li');
        li.textContent = e.label;
        ol.appendChild(li);
      }
      ol.setAttribute('data-list', gateway ? 'gateway' : 'hotspot');
    }
    Array.from(ol.children).forEach((li, i) => {
      const done = complete || i < index;
      li.classList.toggle('done', done);
      li.classList.toggle('current', !complete && i === index);
      if (!complete && i === index) li.setAttribute('aria-current', 'step');
      else li.removeAttribute('aria-current');
    });
    const pct = Math.min(100, Math.max(8, Math.round((index + (complete ? 1 : 0.35)) / 4 * 100)));
    $('start-fill').style.width = pct + '%';
    $('start-bar').setAttribute('aria-valuenow', String(pct));
    setText($('start-pct'), String(pct));
    const gatewayStart = startVisualMode === 'gateway';
    setText($('start-label'), gatewayStart ? '正在准备非热点模式' : retryingHotspot ? '正在重新启动热点' : '正在准备，请稍候');
    setText($('start-hint'), gatewayStart ? '正在检查当前网络，请保持电脑联网' : '期间请不要关闭电脑的无线功能');
  }

  function paintOff(left) {
    const empty = left !== null && left <= 0;
    offRechargeForm = empty;
    $('off-balance').hidden = empty;
    $('off-empty').hidden = !empty;
    $('off-corner').hidden = empty;
    $('off-duration').hidden = empty;
    $('off-modes').hidden = empty;
    const main = $('off-main');
    if (empty) {
      setText(main, '去充值');
      main.removeAttribute('data-act');
      main.setAttribute('data-recharge', '');
      main.setAttribute('data-link', rechargeAddress(lastStatus));
    } else {
      setText(main, '开启加速');
      main.setAttribute('data-act', 'start');
      main.removeAttribute('data-recharge');
      main.removeAttribute('data-link');
    }
    setText(all('[data-f="mode-label"]')[0], MODE_LABEL[selectedMode]);
    $('off-lead').innerHTML = OFF_LEAD[selectedMode];
  }

  function reportRecharge(screen, left) {
    const context = has(RECHARGE_CONTEXT, screen) ? RECHARGE_CONTEXT[screen] : '';
    if (!context) {
      reportedRecharge = null;
      return;
    }
    const bucket = leftBucket(left);
    const variant = screen === 'off' ? (bucket === 'zero' ? 'off_empty' : 'off_regular') : context;
    const key = context + '|' + variant;
    if (key === reportedRecharge) return;
    reportedRecharge = key;
    fireUIEvent('recharge_cta_shown', {context, left_bucket: bucket});
  }

  // The on screen: rates from the tunnel's byte totals between two polls.
  const rates = {
    sample: null,
    down: {target: 0, shown: 0, history: []},
    up: {target: 0, shown: 0, history: []},
    frame: 0,
    lastFrame: 0,
  };

  function paintOn(rec, left, total, clients) {
    if (connectSince === null) connectSince = now();
    const eng = obj(rec.engine);
    const t = now();
    const down = finite(eng.down);
    const up = finite(eng.up);
    let downRate = 0;
    let upRate = 0;
    if (rates.sample && t > rates.sample.t) {
      const secs = (t - rates.sample.t) / 1000;
      if (down !== null && rates.sample.down !== null) downRate = Math.max(0, (down - rates.sample.down) * 8 / 1e6 / secs);
      if (up !== null && rates.sample.up !== null) upRate = Math.max(0, (up - rates.sample.up) * 8 / 1e6 / secs);
    }
    rates.sample = {t, down, up};
    setRate('down', downRate);
    setRate('up', upRate);
    setText($('on-total'), fmtVolume(total));
    let pct = left !== null && total ? left / total * 100 : NaN;
    pct = Number.isFinite(pct) ? Math.max(2, Math.min(100, pct)) : (left !== null && left > 0 ? 100 : 2);
    $('on-fill').style.width = pct + '%';
    setText($('on-clients'), String(clients));
    paintUptime();
  }
  function paintUptime() {
    if (connectSince !== null) setText($('on-uptime'), fmtClock(now() - connectSince));
  }
  function forgetOnScreen() {
    connectSince = null;
    rates.sample = null;
  }

  function setRate(dir, value) {
    const r = rates[dir];
    r.target = value;
    r.history.push(value);
    if (r.history.length > 7) r.history.shift();
    paintSpark(dir);
    if (reducedMotion()) {
      r.shown = value;
      setText($('rate-' + dir), fmtRate(value));
      return;
    }
    if (!rates.frame) {
      rates.lastFrame = 0;
      rates.frame = requestAnimationFrame(easeRates);
    }
  }
  function easeRates(ts) {
    const dt = rates.lastFrame ? Math.min(100, ts - rates.lastFrame) : 16;
    rates.lastFrame = ts;
    let moving = false;
    for (const dir of ['down', 'up']) {
      const r = rates[dir];
      const gap = r.target - r.shown;
      if (Math.abs(gap) <= Math.max(0.05, Math.abs(r.target) * 0.004)) {
        r.shown = r.target;
      } else {
        r.shown += gap * (1 - Math.exp(-dt / 200));
        moving = true;
      }
      setText($('rate-' + dir), fmtRate(r.shown));
    }
    rates.frame = moving ? requestAnimationFrame(easeRates) : 0;
  }
  function paintSpark(dir) {
    const hist = rates[dir].history;
    const bars = $('spark-' + dir).children;
    const highest = Math.max(1, ...hist);
    const offset = bars.length - hist.length;
    for (let i = 0; i < bars.length; i++) {
      const bar = bars[i];
      const k = i - offset;
      if (k < 0) {
        bar.style.height = '8%';
        bar.style.opacity = '0.3';
      } else {
        bar.style.height = Math.max(8, Math.round(hist[k] / highest * 100)) + '%';
        const span = hist.length > 1 ? k / (hist.length - 1) : 1;
        bar.style.opacity = String(0.35 + 0.65 * span);
      }
    }
  }

  function paintLow(left, total) {
    let pct = left !== null && total ? left / total * 100 : NaN;
    pct = Number.isFinite(pct) ? Math.max(1, Math.min(100, pct)) : 1;
    $('low-fill').style.width = pct + '%';
    const minutes = Math.max(1, Math.round((left || 0) / LOW_MB_PER_MINUTE));
    setText($('low-estimate'), '· 大约还能玩 ' + minutes + ' 分钟');
  }

  function paintFallback() {
    setText($('fb-desc'), retryingHotspot
      ? '本次热点重试仍未成功。你可以切换到非热点模式，或再次检查后重试。'
      : '热点启动没有成功。你可以再重试一次，或改用不创建热点的连接方式。');
    $('fb-note').hidden = !retryingHotspot;
  }

  // --------------------------------------------------------------- polling

  async function refresh() {
    if (polling) return;
    polling = true;
    try {
      let rec = null;
      try {
        const r = await call('GET', '/status', undefined, {timeout: POLL_LIMIT_MS});
        if (r.ok && isObj(r.json)) rec = r.json;
      } catch (e) {
        rec = null;
      }
      if (rec) apply(rec);
      else showUnknownFailure();
    } finally {
      polling = false;
    }
  }

  // --------------------------------------------------------------- actions

  function modeForRestart() {
    return str(lastStatus.configured_mode) || str(lastStatus.active_mode) || selectedMode || 'auto';
  }

  function startFromAction(el) {
    if (curScreen === 'off' && selectedMode === 'gateway') {
      enterGatewayConfirm('manual');
      return;
    }
    const mode = curScreen === 'error' ? modeForRestart() : selectedMode;
    toggle('up', el, mode, 'start');
  }

  async function toggle(direction, el, mode, kind) {
    if (busy) return;
    const up = direction === 'up';
    if (up) {
      const state = stateOf(lastStatus);
      if (state === 'on' || state === 'starting') return;
      if (curScreen === 'error' && (lastFailure.failureClass === 'incompatible' || lastFailure.retryable !== 1)) return;
      if (!['auto', 'hotspot', 'gateway'].includes(mode)) mode = 'auto';
    }
    busy = true;
    try {
      if (up) {
        if (curScreen === 'error') {
          await awaitUIEvent('recommended_action_clicked', {action: lastFailure.nextAction, failure_code: lastFailure.code});
          retryIndex += 1;
          await awaitUIEvent('retry_clicked', {failure_code: lastFailure.code, retry_index: retryIndex});
        } else {
          if (kind === 'hotspot_retry') {
            retryIndex += 1;
            await awaitUIEvent('hotspot_retry_requested', {retry_index: Math.max(1, retryIndex)});
          } else {
            retryIndex = 0;
          }
          await awaitUIEvent('connect_clicked', {screen: curScreen ? productName(curScreen) : 'off', left_bucket: leftBucket(leftOf(lastStatus))});
        }
        reportedFailure = null;
      } else {
        await awaitUIEvent('disconnect_clicked', {
          uptime_bucket: uptimeBucket(uptimeOf(lastStatus)),
          client_count: clamp(clientsOf(lastStatus), 0, 64),
        });
      }
      gatewayConfirmOpen = false;
      if (up) {
        const gateway = mode === 'gateway';
        startVisualMode = gateway ? 'gateway' : 'hotspot';
        if (gateway) {
          gatewayConfigView = false;
          gatewaySetupSource = 'start';
          reportedObservation = null;
        }
        apply(Object.assign({}, lastStatus, {
          state: 'starting',
          configured_mode: mode,
          active_mode: gateway ? 'gateway' : 'hotspot',
          fallback: {offered: false},
          step: gateway ? 'gateway_preflight' : 'dataplane',
        }));
      }
      let r = null;
      try {
        r = await call('POST', up ? '/up' : '/down', up ? {mode} : undefined);
      } catch (e) {
        r = null;
      }
      if (r && r.ok) {
        apply(r.json && isObj(r.json.status) ? r.json.status : lastStatus);
        if (!up) resetAfterDisconnect();
      } else if (up && r && r.json && isObj(r.json.status)) {
        const st = r.json.status;
        apply(Object.assign({}, lastStatus, st, {
          state: obj(st.fallback).offered === true ? 'fallback_offer' : 'error',
          engine: lastStatus.engine,
        }));
      } else {
        showUnknownFailure();
      }
    } finally {
      busy = false;
      if (activeModeOf(lastStatus) === 'gateway') paintGatewaySetup(lastStatus);
      refresh();
    }
  }

  function resetAfterDisconnect() {
    selectedMode = 'auto';
    pendingMode = 'auto';
    startVisualMode = '';
    retryingHotspot = false;
    gatewayConfigView = false;
    gatewaySetupSource = 'start';
    reportedObservation = null;
    reportedFallback = null;
    paintOff(leftOf(lastStatus));
  }

  async function resetRecoveryAction() {
    if (busy) return;
    const mode = modeForRestart();
    busy = true;
    const btn = $('err-action');
    let restart = false;
    try {
      await awaitUIEvent('recommended_action_clicked', {action: 'reset_state', failure_code: lastFailure.code});
      setText(btn, '正在清除上次状态…');
      let r = null;
      try {
        r = await call('POST', '/recovery/reset');
      } catch (e) {
        r = null;
      }
      if (r && r.ok) {
        apply(r.json && isObj(r.json.status) ? r.json.status
          : Object.assign({}, lastStatus, {state: 'off', step: 'off', error_code: undefined}));
        restart = true;
      } else {
        const st = r && r.json && isObj(r.json.status) ? r.json.status : {};
        apply(Object.assign({}, lastStatus, st, {
          state: 'error',
          step: str(st.step) || 'offline_recovery_reset',
          error_code: str(st.error_code) || 'offline_recovery_reset_failed',
          engine: lastStatus.engine,
        }));
      }
    } finally {
      busy = false;
    }
    if (restart) {
      toggle('up', null, mode, 'start');
    } else {
      configureFailureAction();
      refresh();
    }
  }

  async function openLinkElement(el) {
    const address = el.getAttribute('data-link');
    if (!address) return;
    const failure = lastFailure;
    if (el.hasAttribute('data-failure-link')) {
      const reports = [awaitUIEvent('recommended_action_clicked', {action: failure.nextAction, failure_code: failure.code})];
      if (el.hasAttribute('data-support')) reports.push(awaitUIEvent('support_clicked', {screen: 'error', failure_code: failure.code}));
      await Promise.all(reports);
    } else if (el.hasAttribute('data-support')) {
      await awaitUIEvent('support_clicked', {screen: productName(curScreen), failure_code: failure.code});
    }
    if (el.hasAttribute('data-recharge')) {
      const context = has(RECHARGE_CONTEXT, curScreen) ? RECHARGE_CONTEXT[curScreen] : 'recovery_failed';
      fireUIEvent('recharge_clicked', {context, left_bucket: leftBucket(leftOf(lastStatus))});
    }
    openLink(address);
  }

  // ------------------------------------------------------ connection modes

  function openChooser() {
    const state = stateOf(lastStatus);
    if (state === 'on' || state === 'starting') return;
    pendingMode = selectedMode;
    chooserOpen = true;
    $('chooser').hidden = false;
    $('chooser-backdrop').hidden = false;
    paintChooser();
    const pending = all('#chooser .option').find((o) => o.getAttribute('data-mode') === pendingMode);
    if (pending) pending.focus();
  }
  function paintChooser() {
    for (const o of all('#chooser .option')) {
      const on = o.getAttribute('data-mode') === pendingMode;
      o.setAttribute('aria-checked', on ? 'true' : 'false');
      o.tabIndex = on ? 0 : -1;
    }
  }
  function closeChooser() {
    if (!chooserOpen) return;
    chooserOpen = false;
    $('chooser').hidden = true;
    $('chooser-backdrop').hidden = true;
    if (curScreen === 'off') $('mode-chip').focus();
  }
  function applyChooser() {
    selectedMode = pendingMode;
    paintOff(leftOf(lastStatus));
    closeChooser();
    fireUIEvent('connection_mode_selected', {mode: selectedMode, source: 'chooser'});
  }

  function enterGatewayConfirm(source) {
    gatewayEntrySource = source === 'fallback' || source === 'wait_timeout' ? source : 'manual';
    setText($('gc-start'), gatewayEntrySource === 'wait_timeout' ? '停止热点并开始' : '检测网络并开始');
    gatewayConfirmOpen = true;
    closeChooser();
    show('gateway-confirm');
  }

  async function stopHotspotForGatewaySwitch() {
    if (busy) return false;
    busy = true;
    const btn = $('gc-start');
    setText(btn, '正在停止热点…');
    try {
      await awaitUIEvent('disconnect_clicked', {
        uptime_bucket: uptimeBucket(uptimeOf(lastStatus)),
        client_count: clamp(clientsOf(lastStatus), 0, 64),
      });
      let r = null;
      try {
        r = await call('POST', '/down');
      } catch (e) {
        r = null;
      }
      if (!r || !r.ok) {
        refresh();
        return false;
      }
      if (r.json && isObj(r.json.status)) apply(r.json.status);
      return true;
    } finally {
      setText(btn, '停止热点并开始');
      busy = false;
    }
  }

  async function gatewayConfirmStart(el) {
    if (busy) return;
    if (gatewayEntrySource === 'wait_timeout' && stateOf(lastStatus) === 'on' && activeModeOf(lastStatus) !== 'gateway') {
      if (!(await stopHotspotForGatewaySwitch())) return;
    }
    gatewayConfirmOpen = false;
    selectedMode = 'gateway';
    toggle('up', el, 'gateway', 'start');
  }

  function gatewayConfirmCancel() {
    gatewayConfirmOpen = false;
    setText($('gc-start'), '检测网络并开始');
    show(gatewayEntrySource === 'fallback' ? 'fallback' : gatewayEntrySource === 'wait_timeout' ? 'wait' : 'off');
  }

  function showGatewaySetup(source) {
    gatewaySetupSource = source || gatewaySetupSource || 'start';
    gatewayConfigView = true;
    selectGatewayStep(gatewayStep, false);
    if (curScreen !== 'gateway-setup') {
      show('gateway-setup');
      fireUIEvent('gateway_setup_shown', {source: gatewaySetupSource});
    }
  }

  function selectGatewayStep(step, report) {
    if (![1, 2, 3].includes(step)) return;
    gatewayStep = step;
    for (const tab of all('[data-act="gw-step"]')) {
      tab.setAttribute('aria-pressed', Number(tab.getAttribute('data-step')) === step ? 'true' : 'false');
    }
    const detail = GATEWAY_STEP_DETAIL[gatewayDeviceType][step];
    setText($('gw-step-title'), detail[0]);
    setText($('gw-step-text'), detail[1]);
    if (report) fireUIEvent('gateway_setup_action', {action: 'view_step', step});
  }

  function selectDevice(type) {
    if (type !== 'phone' && type !== 'headset') return;
    gatewayDeviceType = type;
    for (const b of all('[data-act="device"]')) {
      b.setAttribute('aria-pressed', b.getAttribute('data-device') === type ? 'true' : 'false');
    }
    selectGatewayStep(gatewayStep, false);
    paintGatewaySetup(lastStatus);
  }

  function paintGatewaySetup(rec) {
    const gs = gatewaySetupOf(rec);
    const text = (v) => str(v) || '—';
    const prefix = typeof gs.prefix_length === 'number' && Number.isInteger(gs.prefix_length) ? String(gs.prefix_length) : '—';
    const mask = str(gs.subnet_mask) || prefix;
    const phone = gatewayDeviceType === 'phone';
    setText($('gw-v-ip'), text(gs.ip_address));
    setText($('gw-l-mask'), phone ? '子网掩码' : '前缀长度');
    setText($('gw-v-mask'), phone ? mask : prefix);
    setText($('gw-h-mask'), phone ? '头显填：前缀长度 ' + prefix : '手机填：子网掩码 ' + mask);
    setText($('gw-l-gw'), phone ? '路由器' : '网关');
    setText($('gw-v-gw'), text(gs.default_gateway));
    setText($('gw-h-gw'), phone ? '头显填：网关' : '手机填：路由器');
    setText($('gw-v-dns'), text(gs.dns));
    const line = $('gw-detect-line');
    line.classList.remove('warn', 'ok');
    const count = toInt(gs.device_count);
    switch (str(gs.detection_state)) {
      case 'detecting': setText(line, '正在检测设备，请保持设备连接当前 Wi‑Fi…'); break;
      case 'not_found': setText(line, '暂未检测到设备，请核对四项参数后再试'); line.classList.add('warn'); break;
      case 'error': setText(line, '检测没有完成，请稍后再试'); line.classList.add('warn'); break;
      case 'observed': setText(line, '已检测到 ' + Math.max(1, count) + ' 台设备 · L2'); line.classList.add('ok'); break;
      default: setText(line, '设置完成后，再检测设备');
    }
    setText($('gwc-count'), String(Math.max(0, count)));
    setText($('gwc-evidence'), gs.l3_verified === true ? '已验证设备流量 · L3' : '已出现 · L2');
    const change = $('gw-change');
    const index = toInt(gs.candidate_index);
    const candidates = toInt(gs.candidate_count);
    if (candidates > 0 && index >= candidates) {
      change.disabled = true;
      setText(change, '没有更多候选 IP');
    } else {
      change.disabled = busy;
      if (!busy) setText(change, '换一个 IP');
    }
  }

  function withDetection(rec, detectionState) {
    return Object.assign({}, rec, {gateway_setup: Object.assign({}, gatewaySetupOf(rec), {detection_state: detectionState})});
  }

  async function gatewayAction(path, action) {
    if (busy) return;
    busy = true;
    fireUIEvent('gateway_setup_action', {action, step: gatewayStep});
    const detect = action === 'detect';
    if (detect) {
      gatewayConfigView = true;
      apply(withDetection(lastStatus, 'detecting'));
      setText($('gw-detect'), '正在检测设备…');
    } else {
      setText($('gw-change'), '正在更换…');
      $('gw-change').disabled = true;
    }
    try {
      let r = null;
      try {
        r = await call('POST', path);
      } catch (e) {
        r = null;
      }
      if (r && r.json && isObj(r.json.status)) {
        const st = r.json.status;
        if (detect) gatewayConfigView = !(toInt(gatewaySetupOf(st).device_count) > 0);
        apply(st);
      } else if (!r || !r.ok) {
        // Kept until the next poll, so the repaint below shows it too.
        lastStatus = withDetection(lastStatus, 'error');
        paintGatewaySetup(lastStatus);
      }
    } finally {
      busy = false;
      setText($('gw-detect'), '我已设置，检测设备');
      paintGatewaySetup(lastStatus);
      refresh();
    }
  }

  // ------------------------------------------------------------------ exit

  async function requestAppExit() {
    if (exitRequested) return;
    exitRequested = true;
    const report = awaitUIEvent('app_exited', {
      last_screen: curScreen ? productName(curScreen) : 'off',
      terminal_stage: terminalStage || 'unknown',
      uptime_bucket: uptimeBucket(uptimeOf(lastStatus)),
    });
    await Promise.race([report, new Promise((resolve) => setTimeout(resolve, EXIT_EVENT_MS))]);
    if (typeof window.winctl === 'function') window.winctl('close');
    else call('POST', '/exit').catch(() => {});
  }

  // A browser tab that closes or reloads ends the engine program; a beacon
  // cannot carry the token header, so a keep-alive fetch does.
  window.addEventListener('pagehide', () => {
    if (exitRequested || typeof window.winctl === 'function') return;
    exitRequested = true;
    try {
      fetch('/exit', {method: 'POST', headers: tokenHeaders(), keepalive: true, cache: 'no-store'}).catch(() => {});
    } catch (e) {
      // leaving anyway
    }
  });

  function winctl(what) {
    if (typeof window.winctl === 'function') window.winctl(what);
  }

  // ---------------------------------------------------------------- clicks

  document.addEventListener('click', (ev) => {
    const el = ev.target instanceof Element ? ev.target.closest('[data-act], [data-link]') : null;
    if (!el || el.disabled) return;
    const act = el.getAttribute('data-act');
    switch (act) {
      case 'reset': resetRecoveryAction(); return;
      case 'start': startFromAction(el); return;
      case 'stop': toggle('down', el); return;
      case 'chooser': openChooser(); return;
      case 'chooser-close': closeChooser(); return;
      case 'mode-option': pendingMode = el.getAttribute('data-mode'); paintChooser(); return;
      case 'chooser-apply': applyChooser(); return;
      case 'fallback-gateway':
        fireUIEvent('gateway_fallback_accepted', {reason_code: lastFailure.code});
        selectedMode = 'gateway';
        fireUIEvent('connection_mode_selected', {mode: 'gateway', source: 'fallback'});
        enterGatewayConfirm('fallback');
        return;
      case 'fallback-retry':
        if (busy) return;
        retryingHotspot = true;
        toggle('up', el, 'hotspot', 'hotspot_retry');
        return;
      case 'wait-gateway':
        fireUIEvent('connection_mode_selected', {mode: 'gateway', source: 'wait_timeout'});
        selectedMode = 'gateway';
        enterGatewayConfirm('wait_timeout');
        return;
      case 'gateway-start': gatewayConfirmStart(el); return;
      case 'gateway-cancel': gatewayConfirmCancel(); return;
      case 'device': selectDevice(el.getAttribute('data-device')); return;
      case 'gw-step': selectGatewayStep(Number(el.getAttribute('data-step')), true); return;
      case 'gw-change': gatewayAction('/gateway/change-ip', 'change_ip'); return;
      case 'gw-detect': gatewayAction('/gateway/detect', 'detect'); return;
      case 'gw-add':
        fireUIEvent('gateway_setup_action', {action: 'add_device', step: gatewayStep});
        showGatewaySetup('add_device');
        paintGatewaySetup(lastStatus);
        return;
      default: break;
    }
    if (el.hasAttribute('data-link')) openLinkElement(el);
  });

  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && chooserOpen) {
      ev.preventDefault();
      closeChooser();
    }
  });

  $('titlebar').addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || (ev.target instanceof Element && ev.target.closest('button'))) return;
    winctl('drag');
  });
  $('tb-min').addEventListener('click', () => winctl('min'));
  $('tb-close').addEventListener('click', () => { requestAppExit(); });

  // -------------------------------------------------------- demonstration

  const demo = (() => {
    const numberParam = (name) => {
      const v = QUERY.get(name);
      if (v === null || v.trim() === '') return null;
      const n = Number(v);
      return Number.isFinite(n) ? n : null;
    };
    const leftParam = numberParam('left');
    const clientsParam = numberParam('clients');
    const stepParam = QUERY.get('step') || '';
    let scene = DEMO || '';
    let since = now();
    let candidate = 1;
    let totals = {up: 0, down: 0, at: now()};

    function base() {
      const left = leftParam !== null ? leftParam : DEMO_PLAN_MB;
      return {
        version: APP_VERSION, machine_id: 'demo-machine', state: 'off', ssid: 'quest', pass: DEFAULT_PASS,
        gateway: '192.168.137.1', hotspot_on: false, ics_bound: false, step: 'off', clients: 0,
        engine: {state: 'stopped', up: totals.up, down: totals.down, left_mb: left, used_mb: DEMO_PLAN_MB - left},
        configured_mode: 'auto', fallback: {offered: false},
        gateway_setup: {setup_ready: false, device_count: 0, l2_observed: false, l3_verified: false},
      };
    }
    function traffic() {
      const t = now();
      const secs = Math.max(0, (t - totals.at) / 1000);
      const wave = 0.6 + 0.4 * Math.sin(t / 2300);
      totals = {up: totals.up + secs * 180000 * wave, down: totals.down + secs * 2600000 * wave, at: t};
    }
    function startingStep(elapsed) {
      return stepParam || HOTSPOT_STEPS[Math.floor(elapsed / 1700) % HOTSPOT_STEPS.length].steps[0];
    }
    function on(rec, devices) {
      traffic();
      rec.state = 'on';
      rec.step = 'connected';
      rec.active_mode = 'hotspot';
      rec.hotspot_on = true;
      rec.ics_bound = true;
      rec.backend = 'modern';
      rec.clients = devices;
      rec.engine.state = 'running';
      rec.engine.up = Math.round(totals.up);
      rec.engine.down = Math.round(totals.down);
      return rec;
    }
    function gateway(rec, devices) {
      rec.state = 'on';
      rec.step = 'gateway_ready_for_setup';
      rec.configured_mode = 'gateway';
      rec.active_mode = 'gateway';
      rec.backend = 'gateway';
      rec.clients = devices;
      rec.gateway_setup = {
        setup_ready: true, ip_address: '192.168.1.' + (200 + candidate), prefix_length: 24,
        subnet_mask: '255.255.255.0', default_gateway: '192.168.1.23', dns: '8.8.8.8',
        candidate_index: candidate, candidate_count: 8, device_count: devices,
        l2_observed: devices > 0, l3_verified: false, detection_state: devices > 0 ? 'observed' : 'ready',
      };
      return rec;
    }
    function status() {
      const rec = base();
      const elapsed = now() - since;
      const devices = clientsParam !== null ? clientsParam : 1;
      switch (scene) {
        case 'auto':
        case 'demo-start':
          {
            const offFor = scene === 'auto' ? 2000 : 0;
            if (elapsed < offFor) return rec;
            if (elapsed < offFor + 6500) {
              rec.state = 'starting';
              rec.step = startingStep(elapsed - offFor);
              rec.active_mode = 'hotspot';
              return rec;
            }
            return on(rec, elapsed >= offFor + 11000 ? devices : 0);
          }
        case 'demo-gateway-start':
          if (elapsed < 5000) {
            rec.state = 'starting';
            rec.active_mode = 'gateway';
            rec.configured_mode = 'gateway';
            rec.step = GATEWAY_STEPS[Math.floor(elapsed / 1250) % GATEWAY_STEPS.length].steps[0];
            return rec;
          }
          return gateway(rec, 0);
        case 'fallback':
          rec.state = 'fallback_offer';
          rec.step = 'hotspot_start';
          rec.error_code = 'hotspot_start_failed';
          rec.fallback = {offered: true, reason_code: 'hotspot_start_failed'};
          return rec;
        case 'gateway-setup':
          return gateway(rec, 0);
        case 'gateway-connected':
          return gateway(rec, 1);
        case 'starting':
          rec.state = 'starting';
          rec.step = startingStep(elapsed);
          rec.active_mode = 'hotspot';
          return rec;
        case 'on':
          return on(rec, devices);
        case 'error':
          rec.state = 'error';
          rec.step = stepParam || 'ics_bind';
          return rec;
        default:
          rec.state = scene;
          return rec;
      }
    }
    function switchTo(next) {
      scene = next;
      since = now();
    }
    function answer(status) { return {ok: true, status: 200, json: status === undefined ? {ok: true} : {ok: true, status}}; }
    return {
      call(path, body) {
        switch (path) {
          case '/status': return Promise.resolve({ok: true, status: 200, json: status()});
          case '/up':
            switchTo(body && body.mode === 'gateway' ? 'demo-gateway-start' : 'demo-start');
            return Promise.resolve(answer(status()));
          case '/down':
          case '/recovery/reset':
            switchTo('off');
            return Promise.resolve(answer(status()));
          case '/gateway/change-ip':
            candidate = Math.min(8, candidate + 1);
            return Promise.resolve(answer(status()));
          default:
            return Promise.resolve(answer(status()));
        }
      },
    };
  })();

  // --------------------------------------------------------------- go

  for (const dir of ['down', 'up']) {
    const spark = $('spark-' + dir);
    for (let i = 0; i < 7; i++) spark.appendChild(document.createElement('i'));
    paintSpark(dir);
  }
  selectedMode = 'auto';
  pendingMode = 'auto';
  paintOff(null);
  selectGatewayStep(1, false);
  $('err-support').setAttribute('data-link', SERVICE_SITE);
  fireUIEvent('app_started', {launch_reason: 'user'});
  setInterval(refresh, DEMO !== null ? DEMO_POLL_MS : POLL_MS);
  setInterval(() => { if (curScreen === 'on') paintUptime(); }, 1000);
  refresh();
})();
