-- Список актов всех видов (0 в :id_type) или одного вида для окна актов.
-- Квитанции читаются один раз, сгруппированные по акту, и к акту
-- присоединяется его последняя (наибольший id): по ней и статус, и комментарий.
-- Состояние приёмки (accept_state), по первому подходящему правилу:
-- 6 черновик (utm_state 5), 0 новый (utm_state 0), 7 ошибка отправки
-- (utm_state 3), 8 отправка не подтверждена (utm_state 1 без guid: ответ
-- УТМ не записан); иначе по заключению последней квитанции: для актов на
-- накладную (виды 1, 2, 3) 2 принят или 3 отказ, для прочих 4 проведен или
-- 5 отказ; без заключения 1 в работе.
select a.id as id,
       a.id_type as id_type,
       a.id_doc as id_doc,
       a.guid as guid,
       a.act_num as act_num,
       a.act_date as act_date,
       a.comment as comment,
       a.srv_state as srv_state,
       a.srv_state_date as srv_state_date,
       a.srv_id as srv_id,
       a.srv_obj_ver as srv_obj_ver,
       a.utm_url as utm_url,
       a.utm_state as utm_state,
       a.utm_state_date as utm_state_date,
       case
           when a.utm_state = 5 then 6
           when a.utm_state = 0 then 0
           when a.utm_state = 3 then 7
           when a.utm_state = 1 and coalesce(a.guid, '') = '' then 8
           when a.id_type in (1, 2, 3) then case t.id_conclusion when 1 then 2 when 2 then 3 else 1 end
           else case t.id_conclusion when 1 then 4 when 2 then 5 else 1 end
       end as accept_state,
       t.comment as ticket_comment,
       d.wbr_id as wbr_id,
       d.number as number,
       d.doc_date as doc_date,
       a.reg_id as reg_id,
       a.reg_id_parent as reg_id_parent
from acts as a
     left join docs as d on d.id = a.id_doc
     left join (select id_act, max(id) as id from act_tickets group by id_act) as lt
         on lt.id_act = a.id
     left join act_tickets as t on t.id = lt.id
where :id_type = 0 or a.id_type = :id_type
order by a.act_date, a.id
