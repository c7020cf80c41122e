-- Список накладных текущего клиента для окна входящих документов.
-- Накладные идут по индексу (doc_date, id) уже в порядке списка, и строки
-- каждой накладной собираются сразу за ней: первые строки готовы без
-- сортировки и группировки всего списка (индекс частичный, по id_client is
-- not null: условие на клиента делает его доступным здесь). Последняя
-- квитанция и последний акт ищутся для каждой накладной по индексам поиска
-- (id_doc, id_act), до её строк, чтобы не повторяться на каждой строке.
-- Строка с товаром, которого нет в справочнике, в итоги не входит; без
-- строк итоги пустые (NULL).
-- Состояние приёмки (accept_state), по первому подходящему правилу
-- 5 черновик (utm_state 5), 12 отправка не подтверждена (utm_state 1 без
-- guid: ответ УТМ не записан), 4 заменена новой версией,
-- 2 или 3 по заключению последней квитанции (1 или 2),
-- по виду последнего акта 3 отказ, 1 любой другой,
-- без актов 6 отправлена (utm_state 1), иначе 0 новая.
-- Сумма строки нефасованной продукции (ёмкость 0) считается за декалитр
-- по количеству в десятитысячных декалитра и округляется один раз на документ.
select d.id as doc_id,
       dt.name as doc_type,
       d.number as doc_num,
       d.doc_date as doc_date,
       case when sh.short_name = '' then sh.full_name else sh.short_name end as shipper_name,
       sh.inn as shipper_inn,
       sh.kpp as shipper_kpp,
       d.consignee_name as consignee_name,
       case
           when d.utm_state = 5 then 5
           when d.utm_state = 1 and coalesce(d.guid, '') = '' then 12
           when d.id_new_doc is not null then 4
           when t.id_conclusion = 1 then 2
           when t.id_conclusion = 2 then 3
           when a.id is null then case when d.utm_state = 1 then 6 else 0 end
           when a.id_type = 2 then 3
           else 1
       end as accept_state,
       t.comment as ticket_comment,
       case
           when a.id is null then null
           else coalesce(aty.name, '') || case at.id_conclusion
                                              when 1 then ', принят'
                                              when 2 then ', отклонен'
                                              else ', не подтвержден'
                                          end
       end as act_type,
       sum(case when pr.capacity <> 0 then dp.qty when pr.id is not null then 0 end) as qty_total,
       cast(round(sum(case when pr.id is null then null
                           when pr.capacity = 0 then dp.price * dp.qty / 10000.0
                           else dp.price * dp.qty end)) as integer) as price_total,
       sum(case when pr.id is null then null when pr.capacity = 0 then dp.qty
                else pr.capacity * dp.qty end) as vol_total,
       d.id_new_doc as id_new_doc,
       d.srv_state as status,
       d.srv_state_date as status_date,
       d.wbr_id as wbreg_id,
       d.id_shipper as id_shipper,
       d.id_consignee as id_consignee,
       d.id_supplier as id_supplier,
       d.id_doc_type as doc_type,
       d.base as base,
       d.comment as comment,
       d.xml_version as xml_version,
       d.srv_id as srv_id
from docs as d
     inner join persons as sh on sh.id = d.id_shipper
     inner join persons as cn on cn.id = d.id_consignee
     inner join addresses as ca on ca.id = cn.id_address
     inner join doc_types as dt on dt.id = d.id_doc_type
     left join doc_tickets as t
         on t.id = (select max(id) from doc_tickets where id_doc = d.id)
     left join acts as a on a.id = (select max(id) from acts where id_doc = d.id)
     left join act_types as aty on aty.id = a.id_type
     left join act_tickets as at
         on at.id = (select max(id) from act_tickets where id_act = a.id)
     left join doc_positions as dp on dp.id_doc = d.id
     left join products as pr on pr.id = dp.id_product
where d.id_client = :id_client
-- Та же группа, что по одному id, но в порядке индекса: без временного B-дерева.
group by d.doc_date, d.id
order by d.doc_date, d.id
